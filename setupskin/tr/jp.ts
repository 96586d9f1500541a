<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>ui</name>
    <message>
        <source>Contact Support</source>
        <translation>サポートに連絡</translation>
    </message>
    <message>
        <source>Install Path Select</source>
        <translation>インストール先の選択</translation>
    </message>
    <message>
        <source>Insufficient Space Tips</source>
        <translation>ディスク容量が不足しています。別の場所を選択してください</translation>
    </message>
    <message>
        <source>Required Space</source>
        <translation>必要な容量：</translation>
    </message>
    <message>
        <source>Available Space</source>
        <translation>空き容量：</translation>
    </message>
    <message>
        <source>Custom Installation</source>
        <translation>カスタムインストール</translation>
    </message>
    <message>
        <source>Install Agreements</source>
        <translation>&lt;a href="%1"&gt;%2&lt;/a&gt;と&lt;a href="%3"&gt;%4&lt;/a&gt;を読み、同意します</translation>
    </message>
    <message>
        <source>Prompt Agreements Notice</source>
        <translation>インストールの前に&lt;a href="%1"&gt;%2&lt;/a&gt;と&lt;a href="%3"&gt;%4&lt;/a&gt;をお読みになり、同意してください</translation>
    </message>
    <message>
        <source>Agreements 1</source>
        <translation>「利用規約」</translation>
    </message>
    <message>
        <source>Agreements 2</source>
        <translation>「プライバシーポリシー」</translation>
    </message>
    <message>
        <source>Agreements Href 1</source>
        <translation>https://www.vireozkit.com/agreement/user?lang=jp</translation>
    </message>
    <message>
        <source>Agreements Href 2</source>
        <translation>https://www.vireozkit.com/agreement/privacy?lang=jp</translation>
    </message>
    <message>
        <source>Install Now</source>
        <translation>今すぐインストール</translation>
    </message>
    <message>
        <source>Install Waiting</source>
        <translation>インストール中です。しばらくお待ちください…</translation>
    </message>
    <message>
        <source>Run Now</source>
        <translation>今すぐ起動</translation>
    </message>
    <message>
        <source>Notice</source>
        <translation>お知らせ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Agree</source>
        <translation>同意する</translation>
    </message>
    <message>
        <source>Disagree</source>
        <translation>同意しない</translation>
    </message>
    <message>
        <source>Exe Is Running</source>
        <translation>ランチャーが起動中です。インストールを続けるとランチャーを終了します。</translation>
    </message>
    <message>
        <source>Launcher Already Installed</source>
        <translation>このフォルダーにはランチャーがインストール済みです。続けると既存のファイルを上書きします。</translation>
    </message>
    <message>
        <source>Installing Continue</source>
        <translation>インストールを続ける</translation>
    </message>
    <message>
        <source>Not Install</source>
        <translation>インストールしない</translation>
    </message>
    <message>
        <source>Install Insufficient Space</source>
        <translation>ディスク容量が不足しています。空き容量を増やすか、インストール先を変更してください。</translation>
    </message>
    <message>
        <source>File Write Failed</source>
        <translation>ファイルを書き込めませんでした。ディスクと権限を確認して、もう一度お試しください。</translation>
    </message>
    <message>
        <source>Installing Notice</source>
        <translation>インストール中です。終了してもよろしいですか？</translation>
    </message>
    <message>
        <source>Installing Exit</source>
        <translation>インストールを終了</translation>
    </message>
    <message>
        <source>Uninstall Text 1</source>
        <translation>VireoZkit をアンインストールしますか？ローカルのデータは削除されます。</translation>
    </message>
    <message>
        <source>Uninstall</source>
        <translation>アンインストール</translation>
    </message>
    <message>
        <source>Proposal</source>
        <translation>もう少し考える</translation>
    </message>
    <message>
        <source>Uninstalling</source>
        <translation>アンインストール中です。しばらくお待ちください…</translation>
    </message>
    <message>
        <source>Uninstall Text 2</source>
        <translation>アンインストールが完了しました。ご利用ありがとうございました。</translation>
    </message>
    <message>
        <source>Uninstall Finish</source>
        <translation>完了</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Install Success</source>
        <translation>インストールが完了しました</translation>
    </message>
</context>
</TS>
