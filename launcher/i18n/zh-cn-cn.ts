<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ui</name>
    <message>
        <source>ESC To Exit Full-Screen Mode</source>
        <translation>长按 ESC 键退出全屏模式</translation>
    </message>
    <message>
        <source>Failed By NetError</source>
        <translation>网络连接异常，请检查网络状态后重试</translation>
    </message>
</context>
<context>
    <name>WebPage</name>
    <message>
        <source>Permission Request</source>
        <translation>权限请求</translation>
    </message>
    <message>
        <source>Allow %1 to open all %2 links?</source>
        <translation>允许 %1 打开所有 %2 链接吗？</translation>
    </message>
</context>
<context>
    <name>WebView</name>
    <message>
        <source>This page stopped working</source>
        <translation>此页面已停止运行</translation>
    </message>
    <message>
        <source>The page closed unexpectedly several times in a row. Check your network connection, then try again.</source>
        <translation>页面连续多次意外关闭。请检查网络连接，然后重试。</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
</context>
</TS>
