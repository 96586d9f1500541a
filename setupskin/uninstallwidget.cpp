/*
 * Builds the uninstall window as a three-page stack (home, uninstalling, finished) under a top
 * bar, and links the setup script's calls to it. Script calls that change the window, progress and
 * finished, queue lambdas onto the window's thread. The install directory and version-folder list
 * sit behind a mutex, so removeFile and removeFolders can run on the script's thread even after
 * the window closed. Starting the uninstall ends launcher processes on a detached thread, then
 * switches to the uninstalling page and fires START_REMOVE_FILES. Every way out goes through
 * finish(), which sets _quitting once so later queued updates do nothing, then fires the last
 * install event, stops the beacon and quits.
 */
#include "uninstallwidget.h"

#include "launcherprocess.h"
#include "plugincontext.h"
#include "pushbutton.h"
#include "uitext.h"
#include "versionfolders.h"
#include "wizardparts.h"

#include <libbeacon.h>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QMutexLocker>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <thread>

namespace {

// Window and banner sizes in pixels; the banner takes the top 180 of the 500-pixel height, and the
// product label is placed inside it at y 134.
const int kWidth = 800;
const int kHeight = 500;
const int kBannerHeight = 180;

// Creates a centred, wrapping label whose text is the "ui" catalogue entry for key and whose
// object name is name, so the style sheet can address it.
QLabel *textLabel(const char *key, const char *name, QWidget *parent)
{
    auto *label = new QLabel(uiText(key), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

UninstallWidget::UninstallWidget(QWidget *parent)
    : qWidget::PopupWidget(parent, true)
{
    // Closing the last window must not end the application by itself; the only quit is in
    // finish(), after the script has heard the final install event.
    QApplication::setQuitOnLastWindowClosed(false);
    setObjectName(QStringLiteral("UninstallWidget"));
    setContentObjectName(QStringLiteral("uninstallContent"));
    setFixedSize(kWidth, kHeight);

    addWidget(buildTopBar());
    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("uninstallPages"));
    _pages->addWidget(buildHomePage());
    _pages->addWidget(buildUninstallingPage());
    _pages->addWidget(buildFinishedPage());
    addWidgetUnaligned(_pages);
    connect(_pages, &QStackedWidget::currentChanged, this, &UninstallWidget::pageChanged);
    _pages->setCurrentIndex(HomePage);
    // The stack already shows page 0 when the connect is made, so setCurrentIndex emits nothing;
    // calling pageChanged directly sets the close button and the top bar's "uninstall" property
    // for the home page.
    pageChanged(HomePage);

    // Reports the home page as opened, under the same page name "uninstallhome" that closeClicked
    // uses for the close-button click.
    libbeacon::ins()->reportUI(QStringLiteral("uninstall"), QStringLiteral("uninstallhome"), libbeacon::Open, QString(),
                               QStringLiteral("1"), QString(), -1);
    fireInstallEvent("UI_UNINSTALL_PREPARED");
}

QWidget *UninstallWidget::buildTopBar()
{
    _topBar = new qWidget::Widget(this);
    _topBar->setObjectName(QStringLiteral("uninstallTopWidget"));
    _topBar->setFixedSize(kWidth, kBannerHeight);
    auto *layout = new QHBoxLayout(_topBar);
    layout->setContentsMargins(20, 14, 16, 0);
    layout->setSpacing(8);
    auto *minBtn = new PushButton(_topBar);
    minBtn->setObjectName(QStringLiteral("minBtn"));
    minBtn->setFixedSize(24, 24);
    _closeBtn = new PushButton(_topBar);
    _closeBtn->setObjectName(QStringLiteral("closeBtn"));
    _closeBtn->setFixedSize(24, 24);
    auto *product = new QLabel(QApplication::applicationName(), _topBar);
    product->setObjectName(QStringLiteral("productNamelb"));
    product->setAlignment(Qt::AlignCenter);
    // The product label is not added to the layout, so this fixed geometry near the bottom of the
    // banner is not changed by it.
    product->setGeometry(0, 134, kWidth, 40);
    layout->addStretch(1);
    layout->addWidget(minBtn, 0, Qt::AlignTop);
    layout->addWidget(_closeBtn, 0, Qt::AlignTop);
    connect(minBtn, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(_closeBtn, &QPushButton::clicked, this, &UninstallWidget::closeClicked);
    return _topBar;
}

void UninstallWidget::addAnimation(QWidget *page, const QString &file, const QRect &geometry)
{
    auto *label = new QLabel(page);
    label->setObjectName(QStringLiteral("gifLabel"));
    label->setGeometry(geometry);
    // The movie is owned by the label and goes with the page; _movies keeps only a pointer so
    // stopGif can reach every animation.
    auto *movie = new QMovie(file, QByteArray(), label);
    // Each frame is drawn at the label's size in device pixels, so it stays
    // sharp on scaled screens.
    connect(movie, &QMovie::frameChanged, label, [label, movie] {
        // Example: a 64 by 64 label at ratio 1.5 gets a 96 by 96 pixmap marked with ratio 1.5,
        // which is drawn back at 64 by 64 logical pixels.
        const qreal ratio = label->devicePixelRatioF();
        QPixmap frame =
            movie->currentPixmap().scaled(label->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        frame.setDevicePixelRatio(ratio);
        label->setPixmap(frame);
    });
    _movies << movie;
    movie->start();
}

QWidget *UninstallWidget::buildHomePage()
{
    auto *page = new QWidget(_pages);
    auto *decoration = new QLabel(page);
    decoration->setObjectName(QStringLiteral("xinsuilb"));
    decoration->setGeometry(120, 22, 560, 72);
    // Five friends waving goodbye, at fixed places on the strip.
    const char *const files[] = {"yg", "st", "ys", "ry", "fy"};
    // The animations sit 100 pixels apart from x 160 (160, 260, 360, 460, 560) and alternate
    // between y 26 and 32, each 64 by 64, so all end by x 624, inside the strip that runs from x
    // 120 to 680.
    for (int i = 0; i < 5; ++i)
        addAnimation(page, QStringLiteral(":/img/skins/%1.gif").arg(QLatin1String(files[i])),
                     QRect(160 + i * 100, 26 + (i % 2) * 6, 64, 64));

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 112, 40, 36);
    layout->setSpacing(24);
    layout->addWidget(textLabel("Uninstall Text 1", "installPolicyText", page));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(24);
    auto *proposal = new PushButton(uiText("Proposal"), page);
    proposal->setObjectName(QStringLiteral("startBtn"));
    proposal->setFixedHeight(60);
    proposal->setMinimumWidth(220);
    proposal->hide();
    _uninstallBtn = new PushButton(uiText("Uninstall"), page);
    _uninstallBtn->setObjectName(QStringLiteral("uninstallBtn"));
    _uninstallBtn->setFixedSize(220, 60);
    buttons->addStretch(1);
    buttons->addWidget(proposal);
    buttons->addWidget(_uninstallBtn);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addStretch(1);
    // Only this button starts the work; startUninstall itself checks that the home page is shown
    // and that nothing is running yet.
    connect(_uninstallBtn, &QPushButton::clicked, this, &UninstallWidget::startUninstall);
    return page;
}

QWidget *UninstallWidget::buildUninstallingPage()
{
    auto *page = new QWidget(_pages);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 24, 40, 36);
    layout->setSpacing(14);
    _progress = wizardProgressBar(page);
    _percent = new QLabel(QStringLiteral("0%"), page);
    _percent->setObjectName(QStringLiteral("percentLabel"));
    auto *row = new QHBoxLayout;
    row->addWidget(textLabel("Uninstalling", "installPathText", page), 1, Qt::AlignLeft);
    row->addWidget(_percent, 0, Qt::AlignRight);
    layout->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(_progress);
    layout->addStretch(1);
    return page;
}

QWidget *UninstallWidget::buildFinishedPage()
{
    auto *page = new QWidget(_pages);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 24, 40, 36);
    layout->setSpacing(24);
    auto *done = new PushButton(uiText("Uninstall Finish"), page);
    done->setObjectName(QStringLiteral("startBtn"));
    done->setFixedSize(220, 60);
    layout->addStretch(1);
    layout->addWidget(textLabel("Uninstall Text 2", "installPolicyText", page));
    layout->addWidget(done, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    // Ends with the same install event as the close button on the finished page.
    connect(done, &QPushButton::clicked, this, [this] { finish("BEFORE_UNINSTALL_FINISHED"); });
    return page;
}

void UninstallWidget::setInstallDirectory(const QString &directory)
{
    // The folders are collected before the lock is taken, so the lock covers only the two
    // assignments and readers always see a directory together with its own folder list.
    const QStringList folders = VersionFolders::collect(directory);
    QMutexLocker locker(&_foldersGuard);
    _installDirectory = directory;
    _versionFolders = folders;
}

QString UninstallWidget::installDirectory() const
{
    QMutexLocker locker(&_foldersGuard);
    return _installDirectory;
}

QStringList UninstallWidget::versionFolders() const
{
    // Returns a copy made under the lock, so the script's thread can go through it while
    // setInstallDirectory replaces the list.
    QMutexLocker locker(&_foldersGuard);
    return _versionFolders;
}

void UninstallWidget::setUninstallProgress(int percent)
{
    // Returns at once; the queued lambda runs on the window's thread. Example: 42 sets the bar to
    // 42 and the label to "42%", while -1, 101 or any value after finish() changes nothing.
    QMetaObject::invokeMethod(
        this,
        [this, percent] {
            if (_quitting || percent < 0 || percent > 100)
                return;
            _progress->setValue(percent);
            _percent->setText(QString::number(percent) + QLatin1Char('%'));
        },
        Qt::QueuedConnection);
}

void UninstallWidget::uninstallFinished()
{
    // Queued like progress; the page switch runs pageChanged, which enables the close button again
    // so the finished page can be left.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_quitting)
                return;
            _pages->setCurrentIndex(FinishedPage);
            libbeacon::ins()->reportUI(QStringLiteral("uninstall"), QStringLiteral("enduninstallpage"), libbeacon::Open,
                                       QString(), QStringLiteral("1"), QString(), -1);
        },
        Qt::QueuedConnection);
}

void UninstallWidget::removeFile(const QString &name)
{
    // Touches no widget and reads the folders through the lock, so it can run on the script's
    // thread after the window closed; names leading out of a version folder are refused by
    // VersionFolders.
    VersionFolders::removeFile(versionFolders(), name);
}

void UninstallWidget::removeFolders()
{
    // Removes every version folder collected when the install directory was set; a folder that has
    // since become a link is left alone by removeAll.
    VersionFolders::removeAll(versionFolders());
}

int UninstallWidget::currentPage() const
{
    return _pages->currentIndex();
}

void UninstallWidget::stopGif()
{
    // Stops every animation, playing or not; they stay stopped, since nothing here restarts them.
    for (QMovie *movie : qAsConst(_movies))
        movie->stop();
}

void UninstallWidget::pageChanged(int index)
{
    // Files are being removed on page 1: the window cannot be closed then.
    _closeBtn->setEnabled(index != UninstallingPage);
    // The top bar is marked "uninstall" on pages 1 and 2; a changed dynamic property is not picked
    // up by the style sheet on its own, so unpolish and polish apply it again before the repaint.
    _topBar->setProperty("uninstall", index != HomePage);
    _topBar->style()->unpolish(_topBar);
    _topBar->style()->polish(_topBar);
    _topBar->update();
    // The animations only show on the home page, so they stop once it is left.
    if (index != HomePage)
        stopGif();
}

void UninstallWidget::startUninstall()
{
    // A second click while the launcher is being ended, a click after finish(), or any page other
    // than home returns without effect.
    if (_busy || _quitting || _pages->currentIndex() != HomePage)
        return;
    // Ending the launcher waits for its processes: not on the window's thread.
    _busy = true;
    _uninstallBtn->setEnabled(false);
    // The directory is copied into the worker's lambda, so the worker reads no member while the
    // launcher is being ended.
    const QString dir = installDirectory();
    std::thread([this, dir] {
        LauncherProcess::endAll(dir, QStringLiteral("launcher.exe"));
        // The window outlives its loop (the plug-in keeps it).
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Back on the window's thread: _busy and the button are restored before the quit
                // check, so they are reset whether or not the page switch follows.
                _busy = false;
                _uninstallBtn->setEnabled(true);
                if (_quitting)
                    return;
                // The script is told to start removing files before the switch, whose pageChanged
                // then disables the close button for the uninstalling page.
                fireInstallEvent("START_REMOVE_FILES");
                _pages->setCurrentIndex(UninstallingPage);
            },
            Qt::QueuedConnection);
    }).detach();
}

void UninstallWidget::closeClicked()
{
    if (_quitting)
        return;
    // The home page reports the click and cancels; the finished page ends normally; the
    // uninstalling page ignores the click.
    switch (_pages->currentIndex()) {
    case FinishedPage:
        finish("BEFORE_UNINSTALL_FINISHED");
        break;
    case UninstallingPage:
        break; // files are being removed
    default:
        libbeacon::ins()->reportUI(QStringLiteral("uninstall"), QStringLiteral("uninstallhome"), libbeacon::Click,
                                   QStringLiteral("closebutton"), QStringLiteral("1"), QString(), -1);
        finish("USER_CANCEL_UNINSTALL");
    }
}

void UninstallWidget::closeEvent(QCloseEvent *event)
{
    // The system close request is refused and sent through closeClicked, so the window follows the
    // page rules and never closes without finish().
    event->ignore();
    closeClicked();
}

void UninstallWidget::finish(const char *event)
{
    // Runs at most once: _quitting stops repeats and makes the queued progress, finished and
    // startUninstall lambdas return early; then the animations stop, the script hears event, the
    // beacon stops and the event loop is asked to quit.
    if (_quitting)
        return;
    _quitting = true;
    stopGif();
    fireInstallEvent(event);
    libbeacon::ins()->stop();
    QApplication::quit();
}
