<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>ui</name>
    <message>
        <source>Contact Support</source>
        <translation>联系客服</translation>
    </message>
    <message>
        <source>Install Path Select</source>
        <translation>选择安装路径</translation>
    </message>
    <message>
        <source>Insufficient Space Tips</source>
        <translation>磁盘空间不足，请选择其他位置</translation>
    </message>
    <message>
        <source>Required Space</source>
        <translation>所需空间：</translation>
    </message>
    <message>
        <source>Available Space</source>
        <translation>可用空间：</translation>
    </message>
    <message>
        <source>Custom Installation</source>
        <translation>自定义安装</translation>
    </message>
    <message>
        <source>Install Agreements</source>
        <translation>我已阅读并同意&lt;a href="%1"&gt;%2&lt;/a&gt;和&lt;a href="%3"&gt;%4&lt;/a&gt;</translation>
    </message>
    <message>
        <source>Prompt Agreements Notice</source>
        <translation>请先阅读并同意&lt;a href="%1"&gt;%2&lt;/a&gt;和&lt;a href="%3"&gt;%4&lt;/a&gt;后再安装</translation>
    </message>
    <message>
        <source>Agreements 1</source>
        <translation>《用户协议》</translation>
    </message>
    <message>
        <source>Agreements 2</source>
        <translation>《隐私政策》</translation>
    </message>
    <message>
        <source>Agreements Href 1</source>
        <translation>https://www.vireozkit.com/agreement/user?lang=zh-cn</translation>
    </message>
    <message>
        <source>Agreements Href 2</source>
        <translation>https://www.vireozkit.com/agreement/privacy?lang=zh-cn</translation>
    </message>
    <message>
        <source>Install Now</source>
        <translation>立即安装</translation>
    </message>
    <message>
        <source>Install Waiting</source>
        <translation>正在安装，请稍候…</translation>
    </message>
    <message>
        <source>Run Now</source>
        <translation>立即体验</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Agree</source>
        <translation>同意</translation>
    </message>
    <message>
        <source>Disagree</source>
        <translation>不同意</translation>
    </message>
    <message>
        <source>Exe Is Running</source>
        <translation>检测到启动器正在运行，继续安装将关闭它。</translation>
    </message>
    <message>
        <source>Launcher Already Installed</source>
        <translation>该目录已安装启动器，继续安装将覆盖现有文件。</translation>
    </message>
    <message>
        <source>Installing Continue</source>
        <translation>继续安装</translation>
    </message>
    <message>
        <source>Not Install</source>
        <translation>暂不安装</translation>
    </message>
    <message>
        <source>Install Insufficient Space</source>
        <translation>磁盘空间不足，请清理磁盘或更换安装位置。</translation>
    </message>
    <message>
        <source>File Write Failed</source>
        <translation>文件写入失败，请检查磁盘或权限后重试。</translation>
    </message>
    <message>
        <source>Installing Notice</source>
        <translation>正在安装，确定要退出吗？</translation>
    </message>
    <message>
        <source>Installing Exit</source>
        <translation>退出安装</translation>
    </message>
    <message>
        <source>Uninstall Text 1</source>
        <translation>确定要卸载 VireoZkit 吗？卸载后本地数据将被删除。</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>卸载</translation>
    </message>
    <message>
        <source>Proposal</source>
        <translation>再想想</translation>
    </message>
    <message>
        <source>Uninstalling</source>
        <translation>正在卸载，请稍候…</translation>
    </message>
    <message>
        <source>Uninstall Text 2</source>
        <translation>卸载完成，感谢您的使用。</translation>
    </message>
    <message>
        <source>Uninstall Finish</source>
        <translation>完成</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>Install Success</source>
        <translation>安装完成，开始你的旅程吧</translation>
    </message>
</context>
</TS>
