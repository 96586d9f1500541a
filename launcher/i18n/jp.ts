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
</TS>
