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
    <message>
        <source>New Version Available</source>
        <translation>有新版本</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>当前版本</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>立即更新</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>Software Update</source>
        <translation>软件更新</translation>
    </message>
    <message>
        <source>Updating</source>
        <translation>正在更新中，请稍后</translation>
    </message>
    <message>
        <source>Checking Resources Prompt</source>
        <translation>资源检查中，请稍后</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Version word</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>Launcher Download Failed</source>
        <translation>下载失败，请尝试重新下载</translation>
    </message>
    <message>
        <source>Launcher Verify Failed</source>
        <translation>资源校验失败，请尝试重新下载</translation>
    </message>
    <message>
        <source>Version Update Successful</source>
        <translation>版本升级成功,即将重启客户端</translation>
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
