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
    <message>
        <source>New Version Available</source>
        <translation>新しいバージョンがあります</translation>
    </message>
    <message>
        <source>Current Version</source>
        <translation>現在のバージョン</translation>
    </message>
    <message>
        <source>Update Now</source>
        <translation>今すぐ更新</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>終了</translation>
    </message>
    <message>
        <source>Software Update</source>
        <translation>ランチャー更新</translation>
    </message>
    <message>
        <source>Updating</source>
        <translation>更新中です。しばらくお待ちください</translation>
    </message>
    <message>
        <source>Checking Resources Prompt</source>
        <translation>リソースチェック中。しばらくお待ちください</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>リトライ</translation>
    </message>
    <message>
        <source>Version word</source>
        <translation>バージョン </translation>
    </message>
    <message>
        <source>Launcher Download Failed</source>
        <translation>ダウンロードに失敗しました。もう一度ダウンロードしてください</translation>
    </message>
    <message>
        <source>Launcher Verify Failed</source>
        <translation>リソースの検証に失敗しました。もう一度ダウンロードしてください</translation>
    </message>
    <message>
        <source>Version Update Successful</source>
        <translation>バージョンアップに成功しました。まもなくクライアントを再起動します</translation>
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
