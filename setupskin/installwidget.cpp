#include "installwidget.h"

#include "plugincontext.h"
#include "pushbutton.h"
#include "uitext.h"

#include <libbeacon.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

InstallWidget::InstallWidget(const QString &appUniqueName, QWidget *parent)
    : qWidget::PopupWidget(parent, true)
    , _appUniqueName(appUniqueName)
{
    setObjectName(QStringLiteral("InstallWidget"));
    setContentObjectName(QStringLiteral("installContent"));
    setFixedSize(800, 500);

    addWidget(buildTopBar());
    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("installPages"));
    _pages->addWidget(buildHomePage());
    _pages->addWidget(buildInstallingPage());
    _pages->addWidget(buildSuccessPage());
    addWidgetUnaligned(_pages);
    _pages->setCurrentIndex(HomePage);

    PluginContext::instance()->fireInstallEvent(QStringLiteral("UI_PREPARED"));
    libbeacon::ins()->report(QStringLiteral("openinstall"), 0, QString());
    libbeacon::ins()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Open, QString(),
                               QStringLiteral("1"), QString(), -1);
}

QWidget *InstallWidget::buildTopBar()
{
    auto *bar = new qWidget::Widget(this);
    bar->setObjectName(QStringLiteral("installTopWidget"));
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
    connect(closeBtn, &QPushButton::clicked, this, &InstallWidget::closeClicked);
    return bar;
}

QWidget *InstallWidget::buildHomePage()
{
    auto *page = new QWidget(_pages);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 24, 40, 16);
    auto *label = new QLabel(uiText("Install Path Select"), page);
    label->setObjectName(QStringLiteral("installPathText"));
    _pathEdit = new QLineEdit(page);
    _pathEdit->setObjectName(QStringLiteral("installPathEdit"));
    _pathEdit->setReadOnly(true);
    auto *start = new PushButton(uiText("Install Now"), page);
    start->setObjectName(QStringLiteral("startBtn"));
    start->setFixedHeight(60);
    start->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(label);
    layout->addWidget(_pathEdit);
    layout->addStretch(1);
    layout->addWidget(start);
    connect(start, &QPushButton::clicked, this, &InstallWidget::startInstall);
    return page;
}

QWidget *InstallWidget::buildInstallingPage()
{
    auto *page = new QWidget(_pages);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 24, 40, 36);
    auto *label = new QLabel(uiText("Install Waiting"), page);
    label->setObjectName(QStringLiteral("installPathText"));
    _progress = new QProgressBar(page);
    _progress->setObjectName(QStringLiteral("inputBar"));
    _progress->setRange(0, 100);
    _progress->setValue(0);
    _progress->setTextVisible(false);
    layout->addStretch(1);
    layout->addWidget(label);
    layout->addWidget(_progress);
    return page;
}

QWidget *InstallWidget::buildSuccessPage()
{
    auto *page = new QWidget(_pages);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 24, 40, 36);
    auto *run = new PushButton(uiText("Run Now"), page);
    run->setObjectName(QStringLiteral("startBtn"));
    run->setFixedHeight(60);
    run->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addStretch(1);
    layout->addWidget(run);
    connect(run, &QPushButton::clicked, this, &InstallWidget::runNow);
    return page;
}

void InstallWidget::setInstallDirectory(const QString &directory)
{
    _pathEdit->setText(directory);
}

QString InstallWidget::installDirectory() const
{
    return _pathEdit->text();
}

void InstallWidget::setInstallProgress(int percent)
{
    QMetaObject::invokeMethod(
        this,
        [this, percent] {
            if (percent >= 0 && percent <= 100)
                _progress->setValue(percent);
        },
        Qt::QueuedConnection);
}

void InstallWidget::extractFilesFinished()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            _pages->setCurrentIndex(SuccessPage);
            showNormal();
            activateWindow();
            raise();
            PluginContext::instance()->fireInstallEvent(QStringLiteral("BEFORE_FINISHED"));
            libbeacon::ins()->report(QStringLiteral("successinstall"), 0, QString());
            libbeacon::ins()->reportUI(QStringLiteral("finishinstall"), QStringLiteral("installsuccesspage"),
                                       libbeacon::Open, QString(), QStringLiteral("1"), QString(), -1);
        },
        Qt::QueuedConnection);
}

void InstallWidget::installErrorBox()
{
    QMetaObject::invokeMethod(
        this, [this] { _pages->setCurrentIndex(HomePage); }, Qt::QueuedConnection);
}

int InstallWidget::currentPage() const
{
    return _pages->currentIndex();
}

void InstallWidget::startInstall()
{
    PluginContext::instance()->fireInstallEvent(QStringLiteral("START_EXTRACT_FILES"));
    _pages->setCurrentIndex(InstallingPage);
    libbeacon::ins()->report(QStringLiteral("startinstall"), 0, QString());
}

void InstallWidget::runNow()
{
    _autoStartOnFinish = true;
    libbeacon::ins()->report(QStringLiteral("openlauncher"), 0, QString());
    PluginContext::instance()->fireInstallEvent(QStringLiteral("BEFORE_FINISHED"));
    hide();
    QTimer::singleShot(1000, this, &InstallWidget::quitWizard);
}

void InstallWidget::closeClicked()
{
    if (_pages->currentIndex() != SuccessPage)
        PluginContext::instance()->fireInstallEvent(QStringLiteral("USER_CANCEL"));
    quitWizard();
}

void InstallWidget::quitWizard()
{
    libbeacon::ins()->stop();
    QApplication::quit();
}
