<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>ui</name>
    <message>
        <source>ESC To Exit Full-Screen Mode</source>
        <translation>ESC キーを長押しして全画面表示を終了</translation>
    </message>
    <message>
        <source>Failed By NetError</source>
        <translation>ネットワーク接続に異常があります。もう一度お試しください</translation>
    </message>
</context>
<context>
    <name>WebPage</name>
    <message>
        <source>Permission Request</source>
        <translation>許可のリクエスト</translation>
    </message>
    <message>
        <source>Allow %1 to open all %2 links?</source>
        <translation>%1 にすべての %2 リンクを開くことを許可しますか？</translation>
    </message>
</context>
<context>
    <name>WebView</name>
    <message>
        <source>This page stopped working</source>
        <translation>このページは動作を停止しました</translation>
    </message>
    <message>
        <source>The page closed unexpectedly several times in a row. Check your network connection, then try again.</source>
        <translation>ページが続けて何度も予期せず終了しました。ネットワーク接続を確認してから、もう一度お試しください。</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>再試行</translation>
    </message>
</context>
</TS>
