// The wizards' text helpers: sizes, the install path, the agreement sentence
// and its links, and the names the uninstall script may remove.

#include <agreementtext.h>
#include <installwidget.h>
#include <versionfolders.h>

#include <QTest>

class TstSetupWizardTexts : public QObject
{
    Q_OBJECT

private slots:
    void diskSize_data();
    void diskSize();
    void productFolder_data();
    void productFolder();
    void agreementLinks_data();
    void agreementLinks();
    void linkText_data();
    void linkText();
    void removableNames_data();
    void removableNames();
};

void TstSetupWizardTexts::diskSize_data()
{
    QTest::addColumn<quint64>("bytes");
    QTest::addColumn<QString>("text");
    // The expected text always has two decimals and a unit with no space between them.
    QTest::newRow("zero") << quint64(0) << "0.00Byte";
    // 1024 stays in bytes, so a value is divided only while it is strictly above 1024. 1025 / 1024
    // = 1.00097… gives "1.00KB".
    QTest::newRow("1024 stays in bytes") << quint64(1024) << "1024.00Byte";
    QTest::newRow("just above") << quint64(1025) << "1.00KB";
    // 5 × 1048576 + 524288 = 5767168 bytes is 5.5 after two divisions, shown as "5.50M". Above
    // kilobytes the unit drops the B.
    QTest::newRow("megabytes") << quint64(5u * 1024 * 1024 + 512 * 1024) << "5.50M";
    QTest::newRow("gigabytes") << quint64(78) * 1024 * 1024 * 1024 << "78.00G";
    QTest::newRow("terabytes") << quint64(3) * 1024 * 1024 * 1024 * 1024 << "3.00T";
    // T is the last unit, so 2048 terabytes is not divided further.
    QTest::newRow("no unit above T") << quint64(2048) * 1024 * 1024 * 1024 * 1024 << "2048.00T";
}

void TstSetupWizardTexts::diskSize()
{
    QFETCH(quint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(InstallWidget::formatDiskSize(bytes), text);
}

void TstSetupWizardTexts::productFolder_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("path");
    QTest::newRow("appended") << "/opt"
                              << "/opt/VireoZkit";
    // A trailing separator is not doubled when the product name is appended.
    QTest::newRow("separator kept") << "/opt/"
                                    << "/opt/VireoZkit";
    QTest::newRow("root") << "/"
                          << "/VireoZkit";
    // A chosen folder whose last part already is the product name is returned unchanged.
    QTest::newRow("already the product folder") << "/opt/VireoZkit"
                                                << "/opt/VireoZkit";
    // In that case a trailing separator is kept as given.
    QTest::newRow("product folder with separator") << "/opt/VireoZkit/"
                                                   << "/opt/VireoZkit/";
    // Only a whole last component counts: "MyVireoZkit" merely ends with the name, so the name is
    // still appended.
    QTest::newRow("a folder merely ending like it") << "/opt/MyVireoZkit"
                                                    << "/opt/MyVireoZkit/VireoZkit";
}

void TstSetupWizardTexts::productFolder()
{
    QFETCH(QString, chosen);
    QFETCH(QString, path);
    QCOMPARE(InstallWidget::withProductFolder(chosen, "VireoZkit"), path);
    // With an empty product name every row must return the chosen folder untouched.
    QCOMPARE(InstallWidget::withProductFolder(chosen, QString()), chosen);
}

void TstSetupWizardTexts::agreementLinks_data()
{
    QTest::addColumn<QString>("link1");
    QTest::addColumn<QString>("link2");
    QTest::addColumn<QString>("html");
    const QString a = "https://a.example/terms";
    const QString b = "http://b.example/privacy";
    // fill puts link1, the first title, link2 and the second title into %1 to %4.
    QTest::newRow("both") << a << b
                          << "<a href=\"https://a.example/terms\">Terms</a> and <a href=\"http://b.example/privacy\">"
                             "Privacy</a>";
    QTest::newRow("second not a web link: goes whole")
        << a << "ftp://b.example"
        << "<a href=\"https://a.example/terms\">Terms</a> and <a href=\"\"></a>";
    // A rejected first link keeps its title "Terms" while its href becomes empty.
    QTest::newRow("first not a web link: title stays")
        << "javascript:alert(1)" << b << "<a href=\"\">Terms</a> and <a href=\"http://b.example/privacy\">Privacy</a>";
    QTest::newRow("scheme is case-sensitive")
        << "HTTPS://a.example" << QString() << "<a href=\"\">Terms</a> and <a href=\"\"></a>";
    // Double quotes inside a link become &quot;, so the value cannot end the href attribute early.
    QTest::newRow("quotes cannot leave the attribute")
        << "https://a.example/\"onclick=\"x" << b
        << "<a href=\"https://a.example/&quot;onclick=&quot;x\">Terms</a> and <a href=\"http://b.example/privacy\">"
           "Privacy</a>";
}

void TstSetupWizardTexts::agreementLinks()
{
    QFETCH(QString, link1);
    QFETCH(QString, link2);
    QFETCH(QString, html);
    QCOMPARE(AgreementText::fill("<a href=\"%1\">%2</a> and <a href=\"%3\">%4</a>", link1, "Terms", link2, "Privacy"),
             html);
}

void TstSetupWizardTexts::linkText_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("text");
    // The first anchor uses double quotes and an escaped ampersand. The second has another
    // attribute, single quotes, blanks around "=", a nested span and a line break in its text.
    const QString html = "I agree to <a href=\"https://a.example/t?x=1&amp;y=2\">《Terms》</a> and\n"
                         "<a class='l' href = 'https://b.example/p'><span style=\"color:#2b6df6\">Privacy\n"
                         "Policy</span></a>";
    // The href is compared after &amp; is turned back into &, and the anchor's text is returned as
    // written.
    QTest::newRow("plain anchor, escaped ampersand") << html << "https://a.example/t?x=1&y=2"
                                                     << "《Terms》";
    // Inner tags are dropped and the line break becomes one space: "Privacy\nPolicy" gives
    // "Privacy Policy".
    QTest::newRow("spans and new lines inside") << html << "https://b.example/p"
                                                << "Privacy Policy";
    QTest::newRow("unknown link") << html << "https://c.example" << QString();
    // Had the url been used as a pattern, "." would match the "p" of "/p". The expected null shows
    // it is compared literally.
    QTest::newRow("a dot in the url is a dot") << html << "https://b.example/." << QString();
    // A null url finds nothing and gives a null string.
    QTest::newRow("empty url") << html << QString() << QString();
}

void TstSetupWizardTexts::linkText()
{
    QFETCH(QString, html);
    QFETCH(QString, url);
    QFETCH(QString, text);
    QCOMPARE(AgreementText::linkText(html, url), text);
}

void TstSetupWizardTexts::removableNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("relative");
    QTest::newRow("plain") << "launcher"
                           << "launcher";
    // Backslashes are turned into forward slashes before anything else is checked.
    QTest::newRow("Windows separators") << "plugins\\a.dll"
                                        << "plugins/a.dll";
    // ".." is allowed while the path stays inside the folder: plugins/../launcher resolves to
    // launcher.
    QTest::newRow("climbs back in") << "plugins/../launcher"
                                    << "launcher";
    QTest::newRow("parent") << ".." << QString();
    QTest::newRow("out through the parent") << "../beta/launcher" << QString();
    // plugins/../../x climbs one level above the start, so it is refused with a null string.
    QTest::newRow("out after a folder") << "plugins/../../x" << QString();
    QTest::newRow("absolute") << "/etc/passwd" << QString();
    QTest::newRow("Windows absolute") << "C:\\Windows\\x.dll" << QString();
    // A leading backslash names the root of a drive and is refused, like a drive letter or a
    // leading "/".
    QTest::newRow("root of a drive") << "\\x" << QString();
    // "." resolves to the folder itself, which is never returned as a removable name.
    QTest::newRow("the folder itself") << "." << QString();
    QTest::newRow("empty") << QString() << QString();
}

void TstSetupWizardTexts::removableNames()
{
    QFETCH(QString, name);
    QFETCH(QString, relative);
    QCOMPARE(VersionFolders::relativeName(name), relative);
}

QTEST_MAIN(TstSetupWizardTexts)
#include "tst_setupwizardtexts.moc"
