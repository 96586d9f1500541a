#include "uninstallwidget.h"

#include "plugincontext.h"
#include "pushbutton.h"
#include "uitext.h"

#include <libbeacon.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QVBoxLayout>

UninstallWidget::UninstallWidget(QWidget *parent)
    : qWidget::PopupWidget(parent, true)
{
    setObjectName(QStringLiteral("UninstallWidget"));
    setContentObjectName(QStringLiteral("uninstallContent"));
    setFixedSize(800, 500);

    addWidget(buildTopBar());
    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("uninstallPages"));
    _pages->addWidget(
        buildPage(QStringLiteral("Uninstall Text 1"), QStringLiteral("Uninstall"), QStringLiteral("uninstallBtn")));

    auto *uninstalling = new QWidget(_pages);
    auto *layout = new QVBoxLayout(uninstalling);
    layout->setContentsMargins(40, 24, 40, 36);
    auto *label = new QLabel(uiText("Uninstalling"), uninstalling);
    label->setObjectName(QStringLiteral("installPathText"));
    _progress = new QProgressBar(uninstalling);
    _progress->setObjectName(QStringLiteral("inputBar"));
    _progress->setRange(0, 100);
    _progress->setValue(0);
    _progress->setTextVisible(false);
    _percent = new QLabel(QStringLiteral("0%"), uninstalling);
    _percent->setObjectName(QStringLiteral("percentLabel"));
    layout->addStretch(1);
    layout->addWidget(label);
    layout->addWidget(_progress);
    layout->addWidget(_percent);
    _pages->addWidget(uninstalling);

    _pages->addWidget(
        buildPage(QStringLiteral("Uninstall Text 2"), QStringLiteral("Uninstall Finish"), QStringLiteral("startBtn")));
    addWidgetUnaligned(_pages);
    _pages->setCurrentIndex(HomePage);

    libbeacon::ins()->reportUI(QStringLiteral("uninstall"), QStringLiteral("uninstallhome"), libbeacon::Open, QString(),
                               QStringLiteral("1"), QString(), -1);
    PluginContext::instance()->fireInstallEvent(QStringLiteral("UI_UNINSTALL_PREPARED"));
}

QWidget *UninstallWidget::buildTopBar()
{
    auto *bar = new qWidget::Widget(this);
    bar->setObjectName(QStringLiteral("uninstallTopWidget"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addStretch(1);
    auto *minBtn = new PushButton(bar);
    minBtn->setObjectName(QStringLiteral("minBtn"));
    minBtn->setFixedSize(24, 24);
    auto *closeBtn = new PushButton(bar);
    closeBtn->setObjectName(QStringLiteral("closeBtn"));
    closeBtn->setFixedSize(24, 24);
    layout->addWidget(minBtn);
    layout->addWidget(closeBtn);
    connect(minBtn, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(closeBtn, &QPushButton::clicked, this, [this] {
        if (_pages->currentIndex() == FinishedPage)
            finish(QStringLiteral("BEFORE_UNINSTALL_FINISHED"));
        else if (_pages->currentIndex() == HomePage)
            finish(QStringLiteral("USER_CANCEL_UNINSTALL"));
    });
    return bar;
}

QWidget *UninstallWidget::buildPage(const QString &textKey, const QString &buttonKey, const QString &buttonName)
{
    auto *page = new QWidget(_pages);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 24, 40, 36);
    auto *text = new QLabel(uiText(qPrintable(textKey)), page);
    text->setObjectName(QStringLiteral("installPolicyText"));
    text->setWordWrap(true);
    auto *button = new PushButton(uiText(qPrintable(buttonKey)), page);
    button->setObjectName(buttonName);
    button->setFixedHeight(60);
    button->setMinimumWidth(220);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    if (buttonName == QLatin1String("uninstallBtn"))
        connect(button, &QPushButton::clicked, this, &UninstallWidget::startUninstall);
    else
        connect(button, &QPushButton::clicked, this, [this] { finish(QStringLiteral("BEFORE_UNINSTALL_FINISHED")); });
    return page;
}

void UninstallWidget::setInstallDirectory(const QString &directory)
{
    _installDirectory = directory;
    _versionFolders.clear();
    static const QRegularExpression version(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));
    // Linked folders are not ours to empty: only real subdirectories count.
    const QFileInfoList entries =
        QDir(directory).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (version.match(entry.fileName()).hasMatch())
            _versionFolders << entry.absoluteFilePath();
    }
}

void UninstallWidget::setUninstallProgress(int percent)
{
    QMetaObject::invokeMethod(
        this,
        [this, percent] {
            if (percent < 0 || percent > 100)
                return;
            _progress->setValue(percent);
            _percent->setText(QString::number(percent) + QLatin1Char('%'));
        },
        Qt::QueuedConnection);
}

void UninstallWidget::uninstallFinished()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            _pages->setCurrentIndex(FinishedPage);
            libbeacon::ins()->reportUI(QStringLiteral("uninstall"), QStringLiteral("enduninstallpage"), libbeacon::Open,
                                       QString(), QStringLiteral("1"), QString(), -1);
        },
        Qt::QueuedConnection);
}

void UninstallWidget::removeFile(const QString &name)
{
    // A plain name inside each version folder; anything that could lead out
    // of it is refused.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return;
    for (const QString &folder : qAsConst(_versionFolders)) {
        const QString path = folder + QLatin1Char('/') + name;
        const QFileInfo info(path);
        // A link is removed itself, never what it points to.
        if (info.isSymLink() || (info.exists() && !info.isDir()))
            QFile::remove(path);
    }
}

void UninstallWidget::removeFolders()
{
    for (const QString &folder : qAsConst(_versionFolders)) {
        if (!QFileInfo(folder).isSymLink())
            QDir(folder).removeRecursively();
    }
}

int UninstallWidget::currentPage() const
{
    return _pages->currentIndex();
}

void UninstallWidget::startUninstall()
{
    PluginContext::instance()->fireInstallEvent(QStringLiteral("START_REMOVE_FILES"));
    _pages->setCurrentIndex(UninstallingPage);
}

void UninstallWidget::finish(const QString &event)
{
    PluginContext::instance()->fireInstallEvent(event);
    libbeacon::ins()->stop();
    QApplication::quit();
}
