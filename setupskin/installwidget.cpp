/*
 * Builds the installer window, a top bar above three stacked pages: home, installing and success.
 * It connects user actions into one path. Install Now leads to the agreement check, then the check
 * for a running or already installed launcher, then the disk space check. After that the
 * START_EXTRACT_FILES event is raised and the installing page is shown. The setup script drives
 * the window through setters and through methods such as setInstallProgress and
 * extractFilesFinished. These post their work to the window's thread with queued calls. _quitting
 * is set once by quitWizard and blocks every later page change or queued update. Most steps also
 * report opens and clicks through libbeacon.
 */
#include "installwidget.h"

#include "agreementstextbrowser.h"
#include "agreementtext.h"
#include "launcherprocess.h"
#include "plugincontext.h"
#include "pushbutton.h"
#include "setupconfig.h"
#include "uitext.h"
#include "wizardparts.h"

#include <libbeacon.h>
#include <platform/registry.h>
#include <platform/system.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <thread>

namespace {

const int kWidth = 800;
const int kHeight = 500;
const int kExpandedHeight = 596;
// The window grows from kHeight to kExpandedHeight while the custom path area is shown.
const int kBannerHeight = 290;

QString text(const char *key)
{
    return uiText(key);
}

libbeacon *beacon()
{
    return libbeacon::ins();
}

// Unpolishing and then polishing again makes the style sheet read the widget's dynamic properties
// again, such as btnCkecked.
void repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QLabel *label(const QString &content, const char *name, QWidget *parent)
{
    auto *result = new QLabel(content, parent);
    result->setObjectName(QString::fromLatin1(name));
    return result;
}

QWidget *separator(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("lineWidget"));
    line->setAttribute(Qt::WA_StyledBackground);
    line->setFixedHeight(1);
    return line;
}

} // namespace

// Pages are added in the order home, installing, success. That order fixes the indices that
// HomePage, InstallingPage and SuccessPage must match when passed to setCurrentIndex.
InstallWidget::InstallWidget(const QString &appUniqueName, QWidget *parent)
    : qWidget::PopupWidget(parent, true)
    , _appUniqueName(appUniqueName)
{
    // The window decides when the wizard ends (prompts come and go).
    QApplication::setQuitOnLastWindowClosed(false);
    setObjectName(QStringLiteral("InstallWidget"));
    setContentObjectName(QStringLiteral("installContent"));
    setFixedSize(kWidth, kHeight);

    addWidget(buildTopBar());
    _pages = new QStackedWidget(this);
    _pages->setObjectName(QStringLiteral("installPages"));
    _pages->addWidget(buildHomePage());
    _pages->addWidget(buildInstallingPage());
    _pages->addWidget(buildSuccessPage());
    addWidgetUnaligned(_pages);
    _pages->setCurrentIndex(HomePage);

    // Raised only after every page and widget exists, so script handlers can already call the
    // setters.
    fireInstallEvent("UI_PREPARED");
    beacon()->report(QStringLiteral("openinstall"), 0, QString());
    beacon()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Open, QString(),
                       QStringLiteral("1"), QString(), -1);
    recordFirstOpen();
}

// The FirstOpenInstall registry value marks that the window has opened for this package. The
// firstopeninstall report is sent only while that value is still 0, and an empty unique name skips
// the whole step.
void InstallWidget::recordFirstOpen()
{
    if (_appUniqueName.isEmpty())
        return;
    const std::string key = SetupConfig::packageNameRegistryKey(_appUniqueName).toStdString();
    if (platform::registry::readInt(key, "FirstOpenInstall", 0) != 0)
        return;
    platform::registry::writeInt(key, "FirstOpenInstall", 1);
    beacon()->report(QStringLiteral("firstopeninstall"), 0, QString());
}

// --- Building -----------------------------------------------------------------

QWidget *InstallWidget::buildTopBar()
{
    auto *bar = new qWidget::Widget(this);
    bar->setObjectName(QStringLiteral("installTopWidget"));
    bar->setFixedSize(kWidth, kBannerHeight);
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(20, 14, 16, 0);
    layout->setSpacing(8);
    auto *headset = new PushButton(text("Contact Support"), bar);
    headset->setObjectName(QStringLiteral("headsetBtn"));
    headset->setFixedHeight(24);
    auto *minBtn = new PushButton(bar);
    minBtn->setObjectName(QStringLiteral("minBtn"));
    minBtn->setFixedSize(24, 24);
    auto *closeBtn = new PushButton(bar);
    closeBtn->setObjectName(QStringLiteral("closeBtn"));
    closeBtn->setFixedSize(24, 24);
    auto *product = new QLabel(QApplication::applicationName(), bar);
    product->setObjectName(QStringLiteral("productNamelb"));
    product->setAlignment(Qt::AlignCenter);
    // The label is not added to the layout, so it keeps this fixed position over the banner.
    product->setGeometry(0, 164, kWidth, 48);
    layout->addWidget(headset, 0, Qt::AlignTop);
    layout->addStretch(1);
    layout->addWidget(minBtn, 0, Qt::AlignTop);
    layout->addWidget(closeBtn, 0, Qt::AlignTop);
    connect(headset, &QPushButton::clicked, this, &InstallWidget::contactSupport);
    connect(minBtn, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(closeBtn, &QPushButton::clicked, this, &InstallWidget::closeClicked);
    return bar;
}

QWidget *InstallWidget::buildHomePage()
{
    auto *page = new QWidget(_pages);
    _homeLayout = new QVBoxLayout(page);
    _homeLayout->setContentsMargins(40, 24, 40, 16);
    _homeLayout->setSpacing(0);

    auto *bottom = new QWidget(page);
    bottom->setObjectName(QStringLiteral("bottomWidget"));
    auto *bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    _startBtn = new PushButton(text("Install Now"), bottom);
    _startBtn->setObjectName(QStringLiteral("startBtn"));
    _startBtn->setFixedSize(300, 60);
    bottomLayout->addStretch(1);
    bottomLayout->addWidget(_startBtn);
    bottomLayout->addStretch(1);
    connect(_startBtn, &QPushButton::clicked, this, &InstallWidget::installNowClicked);

    auto *agreementRow = new QWidget(page);
    agreementRow->setObjectName(QStringLiteral("agreementWidget"));
    auto *rowLayout = new QHBoxLayout(agreementRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    _agreementBox = new QCheckBox(agreementRow);
    _agreementBox->setObjectName(QStringLiteral("checkedBtn"));
    _agreementBox->setFixedSize(16, 16);
    _agreementBox->setCursor(Qt::PointingHandCursor);
    _agreementBox->setFocusPolicy(Qt::NoFocus);
    _agreementText = new AgreementsTextBrowser(agreementRow);
    _agreementText->setObjectName(QStringLiteral("installPolicyTextBrowser"));
    _agreementText->setFixedHeight(40);
    _agreementText->setReadOnly(true);
    // With automatic link opening off, a click arrives only through anchorClicked.
    // agreementLinkClicked then reports it and opens only web links.
    _agreementText->setOpenLinks(false);
    _agreementText->setOpenExternalLinks(false);
    _agreementText->setFrameShape(QFrame::NoFrame);
    _agreementText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _agreementText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _agreementText->setFocusPolicy(Qt::NoFocus);
    _agreementText->document()->setDocumentMargin(0);
    _agreementText->viewport()->setCursor(Qt::ArrowCursor);
    // Kept so that reportLink can find the visible text of a clicked link.
    _agreementHtml = AgreementText::build("Install Agreements");
    _agreementText->setHtml(_agreementHtml);
    connect(_agreementText, &QTextBrowser::anchorClicked, this, &InstallWidget::agreementLinkClicked);
    connect(_agreementBox, &QCheckBox::toggled, this, &InstallWidget::agreementToggled);

    _customBtn = new PushButton(agreementRow);
    _customBtn->setObjectName(QStringLiteral("installCustomBtn"));
    _customBtn->setFixedHeight(24);
    auto *customLayout = new QHBoxLayout(_customBtn);
    customLayout->setContentsMargins(0, 0, 0, 0);
    customLayout->setSpacing(4);
    auto *customText = label(text("Custom Installation"), "installCustomText", _customBtn);
    _customIcon = label(QString(), "pathBtnIconlb", _customBtn);
    _customIcon->setFixedSize(12, 12);
    // The labels let clicks pass through to _customBtn, so the whole button area toggles.
    for (QLabel *part : {customText, _customIcon})
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    customLayout->addWidget(customText);
    customLayout->addWidget(_customIcon);
    _customBtn->setMinimumWidth(customText->sizeHint().width() + 16);
    // btnCkecked records whether the path area is expanded. The lambda below reads it to toggle,
    // and setCustomExpanded writes it on both widgets.
    _customBtn->setProperty("btnCkecked", false);
    _customIcon->setProperty("btnCkecked", false);
    connect(_customBtn, &QPushButton::clicked, this,
            [this] { setCustomExpanded(!_customBtn->property("btnCkecked").toBool(), true); });

    rowLayout->addWidget(_agreementBox, 0, Qt::AlignVCenter);
    rowLayout->addWidget(_agreementText, 1, Qt::AlignVCenter);
    rowLayout->addWidget(_customBtn, 0, Qt::AlignVCenter);

    // Hidden until custom installation is expanded. It is added last so it appears below the
    // agreement row.
    _pathArea = buildPathArea(page);
    _pathArea->hide();

    _homeLayout->addStretch(1);
    _homeLayout->addWidget(bottom);
    _homeLayout->addSpacing(14);
    _homeLayout->addWidget(agreementRow);
    _homeLayout->addStretch(1);
    _homeLayout->addWidget(_pathArea);
    return page;
}

QWidget *InstallWidget::buildPathArea(QWidget *parent)
{
    auto *area = new QWidget(parent);
    area->setObjectName(QStringLiteral("pathAreaWidget"));
    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *input = new qWidget::Widget(area);
    input->setObjectName(QStringLiteral("inputPathWidget"));
    input->setFixedSize(720, 36);
    auto *inputLayout = new QHBoxLayout(input);
    inputLayout->setContentsMargins(12, 8, 12, 8);
    inputLayout->setSpacing(0);
    _pathEdit = new QLineEdit(input);
    _pathEdit->setObjectName(QStringLiteral("installPathEdit"));
    _pathEdit->setFixedSize(636, 20);
    // Read-only, so the path changes only through chooseDirectory or setInstallDirectory, both of
    // which re-run the space check.
    _pathEdit->setReadOnly(true);
    _pathEdit->setFocusPolicy(Qt::NoFocus);
    _selectPathBtn = new PushButton(input);
    _selectPathBtn->setObjectName(QStringLiteral("selectInstallPathBtn"));
    _selectPathBtn->setFixedSize(20, 20);
    // isOpen is set while the folder dialog runs so that chooseDirectory can ignore clicks made in
    // the meantime.
    _selectPathBtn->setProperty("isOpen", false);
    inputLayout->addWidget(_pathEdit);
    inputLayout->addStretch(1);
    inputLayout->addWidget(_selectPathBtn);
    connect(_selectPathBtn, &QPushButton::clicked, this, &InstallWidget::chooseDirectory);

    auto *space = new QWidget(area);
    space->setObjectName(QStringLiteral("spaceToollb"));
    auto *spaceLayout = new QHBoxLayout(space);
    spaceLayout->setContentsMargins(0, 0, 0, 0);
    spaceLayout->setSpacing(4);
    // Hidden at first; isDiskSpaceEnough shows it whenever the check fails.
    _spaceTips = label(text("Insufficient Space Tips"), "spaceTipslb", space);
    _spaceTips->hide();
    _requiredValue = label(QString(), "requiredSpacelb", space);
    _availableValue = label(QString(), "availableSpacelb", space);
    spaceLayout->addWidget(_spaceTips);
    spaceLayout->addStretch(1);
    spaceLayout->addWidget(label(text("Required Space"), "requiredSpaceText", space));
    spaceLayout->addWidget(_requiredValue);
    spaceLayout->addSpacing(20);
    spaceLayout->addWidget(label(text("Available Space"), "availableSpaceText", space));
    spaceLayout->addWidget(_availableValue);

    layout->addWidget(separator(area));
    layout->addWidget(label(text("Install Path Select"), "installPathText", area));
    layout->addWidget(input);
    layout->addWidget(space);
    return area;
}

QWidget *InstallWidget::buildInstallingPage()
{
    auto *page = new QWidget(_pages);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 24, 40, 36);
    layout->setSpacing(14);
    _progress = wizardProgressBar(page);
    layout->addStretch(1);
    layout->addWidget(label(text("Install Waiting"), "installPathText", page), 0, Qt::AlignHCenter);
    layout->addWidget(_progress);
    layout->addStretch(1);
    return page;
}

QWidget *InstallWidget::buildSuccessPage()
{
    auto *page = new QWidget(_pages);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(40, 24, 40, 36);
    layout->setSpacing(20);
    auto *run = new PushButton(text("Run Now"), page);
    run->setObjectName(QStringLiteral("startBtn"));
    run->setFixedSize(300, 60);
    layout->addStretch(1);
    layout->addWidget(label(text("Install Success"), "installSuccessText", page), 0, Qt::AlignHCenter);
    layout->addWidget(run, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    connect(run, &QPushButton::clicked, this, &InstallWidget::runNow);
    return page;
}

// --- Script operations ------------------------------------------------------------

void InstallWidget::setLauncherExeName(const QString &name)
{
    // An empty name keeps the launcher name already in place.
    if (!name.isEmpty())
        _launcherExeName = name;
}

void InstallWidget::setRequiredSpace(int kilobytes)
{
    // Negative sizes are stored as 0. The labels and warning are then refreshed against the
    // current path.
    _requiredSpace = qMax(0, kilobytes);
    isDiskSpaceEnough();
}

void InstallWidget::setInstallDirectory(const QString &directory)
{
    _pathEdit->setText(directory);
    isDiskSpaceEnough();
}

QString InstallWidget::installDirectory() const
{
    return _pathEdit->text();
}

void InstallWidget::setInstallProgress(int percent)
{
    // Queued, so a background script thread can report progress. Values outside 0–100, or values
    // arriving after quitting, are dropped.
    QMetaObject::invokeMethod(
        this,
        [this, percent] {
            if (!_quitting && percent >= 0 && percent <= 100)
                _progress->setValue(percent);
        },
        Qt::QueuedConnection);
}

void InstallWidget::extractFilesFinished()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_quitting)
                return;
            // Asking whether to stop an installation that has ended makes no sense.
            if (_cancelPrompt)
                _cancelPrompt->reject();
            _pages->setCurrentIndex(SuccessPage);
            showNormal();
            activateWindow();
            raise();
            // At this point runNow has not run, so _autoStartOnFinish is still false. runNow sets
            // it and raises the same event again.
            fireInstallEvent("BEFORE_FINISHED");
            beacon()->report(QStringLiteral("successinstall"), 0, QString());
            beacon()->reportUI(QStringLiteral("finishinstall"), QStringLiteral("installsuccesspage"), libbeacon::Open,
                               QString(), QStringLiteral("1"), QString(), -1);
        },
        Qt::QueuedConnection);
}

void InstallWidget::installErrorBox()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_quitting)
                return;
            if (_cancelPrompt)
                _cancelPrompt->reject();
            // Checks space again to choose the message: not enough room reports insufficient
            // space, otherwise a write failure. Dismissing it returns to the home page unless the
            // wizard is quitting.
            const bool enough = isDiskSpaceEnough();
            Prompt prompt;
            prompt.message = text(enough ? "File Write Failed" : "Install Insufficient Space");
            prompt.confirmText = text("OK");
            const QString close = QStringLiteral("closebutton");
            prompt.names = {
                QStringLiteral("installing"), QStringLiteral("installerrordialog"), close, close, close, QString()};
            ask(prompt, [this](bool) {
                if (!_quitting)
                    _pages->setCurrentIndex(HomePage);
            });
        },
        Qt::QueuedConnection);
}

int InstallWidget::currentPage() const
{
    return _pages->currentIndex();
}

// --- Space ------------------------------------------------------------------------

QString InstallWidget::formatDiskSize(std::uint64_t bytes)
{
    // Divides by 1024 while the value is strictly greater, up to "T". For example, 1536 gives
    // "1.50KB", while exactly 1024 stays "1024.00Byte".
    static const char *const units[] = {"Byte", "KB", "M", "G", "T"};
    const int last = static_cast<int>(sizeof units / sizeof units[0]) - 1;
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value > 1024 && unit < last) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1%2").arg(value, 0, 'f', 2).arg(QLatin1String(units[unit]));
}

// Adds the product folder unless the path already ends in it. For example, with folder "App",
// "/opt" and "/opt/" both give "/opt/App", while "/opt/App/" is returned unchanged. The loop keeps
// at least one character, so "/" gives "/App".
QString InstallWidget::withProductFolder(const QString &dir, const QString &productFolder)
{
    if (productFolder.isEmpty())
        return dir;
    const QChar separator = QDir::separator();
    QString trimmed = dir;
    while (trimmed.size() > 1 && trimmed.endsWith(separator))
        trimmed.chop(1);
    // The last folder of the path, not merely its last characters: a folder
    // named "MyVireoZkit" still gets "VireoZkit" inside it.
    if (trimmed.section(separator, -1) == productFolder)
        return dir;
    return dir.endsWith(separator) ? dir + productFolder : dir + separator + productFolder;
}

bool InstallWidget::isDiskSpaceEnough()
{
    const QString path = QDir::toNativeSeparators(_pathEdit->text());
    qInfo() << "start check disk space. isDiskSpaceEnough. driveLetter:" << path;
    bool enough = false;
    const platform::DiskSpace space =
        path.isEmpty() ? platform::DiskSpace() : platform::diskSpace(QDir::fromNativeSeparators(path).toStdString());
    if (!space.ok) {
        qWarning() << "diskSpace is invalid:" << path;
    } else {
        qInfo() << "freeBytesAvailable:" << space.availableBytes;
        // The label uses whole megabytes by integer division, so 1500 KB shows "1M". The
        // comparison uses the exact byte count, 1500 × 1024, and needs strictly more space
        // available.
        _requiredValue->setText(QStringLiteral("%1M").arg(_requiredSpace / 1024));
        _availableValue->setText(formatDiskSize(space.availableBytes));
        enough = static_cast<std::uint64_t>(_requiredSpace) * 1024 < space.availableBytes;
    }
    // When the check fails, the labels keep their previous values and the warning is shown.
    _spaceTips->setVisible(!enough);
    return enough;
}

// --- Prompts and telemetry ----------------------------------------------------------

void InstallWidget::ask(const Prompt &prompt, std::function<void(bool)> done)
{
    // The dialog deletes itself when closed. done receives true only for QDialog::Accepted.
    auto *dialog = new qWidget::PromptWidget(this);
    dialog->setObjectName(QStringLiteral("promptDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setMessage(prompt.message);
    dialog->setConfirmText(prompt.confirmText);
    if (prompt.cancelText.isEmpty())
        dialog->setCancelVisible(false);
    else
        dialog->setCancelText(prompt.cancelText);
    if (prompt.hasNames)
        dialog->setTelemetry(prompt.names);
    dialog->setReversed(prompt.reversed);
    // The message is copied into the link handler so that link text can be looked up when a link
    // inside the prompt is clicked.
    const QString html = prompt.message;
    connect(dialog, &qWidget::PromptWidget::sigLinkClicked, this,
            [this, html](const QString &url) { reportLink(url, html); });
    connect(dialog, &QDialog::finished, this,
            [done = std::move(done)](int result) { done(result == QDialog::Accepted); });
    // Only the latest dialog is tracked, and promptOpen and quitWizard look only at it.
    _prompt = dialog;
    dialog->show();
}

bool InstallWidget::promptOpen() const
{
    return _prompt && _prompt->isVisible();
}

void InstallWidget::showSpacePrompt(const QString &model, const QString &page, const QString &messageKey)
{
    Prompt prompt;
    prompt.message = uiText(qPrintable(messageKey));
    prompt.confirmText = text("OK");
    const QString close = QStringLiteral("closebutton");
    prompt.names = {model, page, close, close, close, QString()};
    ask(prompt, [](bool) {});
}

// emptyOnHome sends an empty value instead of "1" only on the home page. Other pages always send
// "1" under their own page names.
void InstallWidget::reportPageClick(const QString &element, bool emptyOnHome)
{
    switch (_pages->currentIndex()) {
    case HomePage:
        beacon()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Click, element,
                           emptyOnHome ? QString() : QStringLiteral("1"), QString(), -1);
        break;
    case InstallingPage:
        beacon()->reportUI(QStringLiteral("installing"), QStringLiteral("installingpage"), libbeacon::Click, element,
                           QStringLiteral("1"), QString(), -1);
        break;
    default:
        beacon()->reportUI(QStringLiteral("finishinstall"), QStringLiteral("installsuccesspage"), libbeacon::Click,
                           element, QStringLiteral("1"), QString(), -1);
        break;
    }
}

void InstallWidget::reportLink(const QString &url, const QString &html)
{
    const QString linkText = AgreementText::linkText(html, url);
    beacon()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Click,
                       QStringLiteral("protocolbutton"), linkText.isEmpty() ? url : linkText, QString(), -1);
}

// --- Home page ------------------------------------------------------------------------

void InstallWidget::agreementLinkClicked(const QUrl &url)
{
    const QString link = url.toString();
    reportLink(link, _agreementHtml);
    if (AgreementText::isWebLink(link))
        QDesktopServices::openUrl(url);
}

void InstallWidget::agreementToggled(bool checked)
{
    beacon()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Click,
                       QStringLiteral("protocolcheckbox"), checked ? QStringLiteral("1") : QStringLiteral("0"),
                       QString(), -1);
}

// Only user toggles are reported. Collapsing from startIfSpaceSuffices passes false for byUser.
void InstallWidget::setCustomExpanded(bool expanded, bool byUser)
{
    if (byUser)
        beacon()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Click,
                           QStringLiteral("diypathbutton"), QStringLiteral("1"), QString(), -1);
    for (QWidget *widget : {static_cast<QWidget *>(_customBtn), static_cast<QWidget *>(_customIcon)}) {
        widget->setProperty("btnCkecked", expanded);
        repolish(widget);
    }
    _pathArea->setVisible(expanded);
    // The bottom margin and window height change together, giving 596 px with the path area shown
    // and 500 px without it.
    _homeLayout->setContentsMargins(40, 24, 40, expanded ? 36 : 16);
    setFixedSize(kWidth, expanded ? kExpandedHeight : kHeight);
}

void InstallWidget::chooseDirectory()
{
    // The folder dialog runs its own loop: a second click meanwhile is ignored.
    if (_selectPathBtn->property("isOpen").toBool())
        return;
    _selectPathBtn->setProperty("isOpen", true);
    const QString chosen = QDir::toNativeSeparators(
        QFileDialog::getExistingDirectory(this, QString(), QStringLiteral("/"), QFileDialog::ShowDirsOnly));
    // A cancelled dialog returns an empty string, which leaves the path unchanged and shows no
    // space prompt.
    bool enough = true;
    // _quitting is checked again because the wizard may have quit while the dialog's loop was
    // running.
    if (!chosen.isEmpty() && !_quitting) {
        const QString path = withProductFolder(chosen, _productFolderName);
        _pathEdit->setText(path);
        enough = isDiskSpaceEnough();
        beacon()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Router,
                           QStringLiteral("savepath"), QStringLiteral("1"),
                           QStringLiteral("path:%1,space:%2").arg(path, _availableValue->text()), -1);
    }
    _selectPathBtn->setProperty("isOpen", false);
    if (!enough)
        showSpacePrompt(QStringLiteral("install"), QStringLiteral("storagedialog"),
                        QStringLiteral("Install Insufficient Space"));
}

void InstallWidget::installNowClicked()
{
    // Ignored while the launcher is being ended, while a prompt is open, once quitting has begun,
    // or away from the home page.
    if (_busy || promptOpen() || _quitting || _pages->currentIndex() != HomePage)
        return;
    if (_agreementBox->isChecked()) {
        checkRunningLauncher();
        return;
    }
    Prompt prompt;
    prompt.message = AgreementText::build("Prompt Agreements Notice");
    prompt.confirmText = text("Agree");
    prompt.cancelText = text("Disagree");
    prompt.names = {QStringLiteral("install"),     QStringLiteral("protocoldialog"), QStringLiteral("closebutton"),
                    QStringLiteral("argeebutton"), QStringLiteral("unargeebutton"),  QString()};
    ask(prompt, [this](bool agreed) {
        if (!agreed) {
            beacon()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Click,
                               QStringLiteral("installbutton"), QStringLiteral("0"),
                               QStringLiteral("disagree protocol"), -1);
            return;
        }
        // Checking the box also fires agreementToggled, which reports the check.
        _agreementBox->setChecked(true);
        checkRunningLauncher();
    });
}

void InstallWidget::checkRunningLauncher()
{
    // A prompt appears when the launcher is running or its executable already exists in the chosen
    // directory. Otherwise the process goes straight to the space check.
    const bool running = LauncherProcess::isRunning(_instanceMutexName);
    if (!running && !QFileInfo::exists(LauncherProcess::executablePath(installDirectory(), _launcherExeName))) {
        startIfSpaceSuffices();
        return;
    }
    Prompt prompt;
    prompt.message = text(running ? "Exe Is Running" : "Launcher Already Installed");
    prompt.confirmText = text("Installing Continue");
    prompt.cancelText = text("Not Install");
    prompt.names = {
        QStringLiteral("install"),       QStringLiteral("overlayinstalldialog"), QStringLiteral("closebutton"),
        QStringLiteral("installbutton"), QStringLiteral("cancelinstallbutton"),  QString()};
    ask(prompt, [this, running](bool go) {
        if (!go) {
            beacon()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Click,
                               QStringLiteral("installbutton"), QStringLiteral("0"),
                               QStringLiteral("User canceled the installation"), -1);
            return;
        }
        // A running launcher is ended first, off the window's thread. Otherwise the space check
        // follows at once.
        if (running)
            endLauncherThenStart();
        else
            startIfSpaceSuffices();
    });
}

void InstallWidget::endLauncherThenStart()
{
    // Ending a process tree waits for it: not on the window's thread.
    _busy = true;
    // _busy and the disabled button block installNowClicked until the queued step below clears
    // them.
    _startBtn->setEnabled(false);
    const QString app = _appUniqueName;
    const QString dir = installDirectory();
    const QString exe = _launcherExeName;
    // Arguments are copied before the thread starts, so the thread reads no members while it
    // waits.
    std::thread([this, app, dir, exe] {
        LauncherProcess::endRecorded(app, dir, exe);
        // The window outlives its loop (the plug-in keeps it), so it is safe
        // to post to; a quit meanwhile cancels the start.
        QMetaObject::invokeMethod(
            this,
            [this] {
                _busy = false;
                _startBtn->setEnabled(true);
                if (!_quitting)
                    startIfSpaceSuffices();
            },
            Qt::QueuedConnection);
    }).detach();
}

void InstallWidget::startIfSpaceSuffices()
{
    // Checked again because prompts or the background step may have run after the page changed.
    if (_quitting || _pages->currentIndex() != HomePage)
        return;
    if (!isDiskSpaceEnough()) {
        beacon()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Click,
                           QStringLiteral("installbutton"), QStringLiteral("0"), QStringLiteral("Not enough storage"),
                           -1);
        showSpacePrompt(QStringLiteral("install"), QStringLiteral("storagedialog"),
                        QStringLiteral("Install Insufficient Space"));
        return;
    }
    // The event is raised before the page switch; the script's handler starts copying in the
    // background. The path area is collapsed so the window returns to its normal height.
    fireInstallEvent("START_EXTRACT_FILES");
    setCustomExpanded(false, false);
    _progress->setValue(0);
    _pages->setCurrentIndex(InstallingPage);
    beacon()->report(QStringLiteral("startinstall"), 0, QString());
    beacon()->reportUI(QStringLiteral("install"), QStringLiteral("homepage"), libbeacon::Click,
                       QStringLiteral("installbutton"), QStringLiteral("1"), QString(), -1);
    beacon()->reportUI(QStringLiteral("installing"), QStringLiteral("installingpage"), libbeacon::Open, QString(),
                       QStringLiteral("1"), QString(), -1);
}

// --- Success page, top bar ------------------------------------------------------------

void InstallWidget::runNow()
{
    // _autoStartOnFinish also serves as a guard, so a second click does nothing.
    if (_quitting || _autoStartOnFinish)
        return;
    _autoStartOnFinish = true;
    beacon()->report(QStringLiteral("openlauncher"), 0, QString());
    beacon()->reportUI(QStringLiteral("finishinstall"), QStringLiteral("installsuccesspage"), libbeacon::Click,
                       QStringLiteral("openlauncher"), QStringLiteral("1"), QString(), -1);
    // The script starts the launcher when it hears that the user asked for it.
    fireInstallEvent("BEFORE_FINISHED");
    hide();
    // The window hides at once, and quitWizard runs one second later on this object's timer.
    QTimer::singleShot(1000, this, &InstallWidget::quitWizard);
}

void InstallWidget::contactSupport()
{
    reportPageClick(QStringLiteral("customerbutton"), true);
    if (!_supportUrl.isEmpty())
        QDesktopServices::openUrl(QUrl(_supportUrl));
}

void InstallWidget::closeClicked()
{
    if (_quitting || promptOpen())
        return;
    reportPageClick(QStringLiteral("closebutton"), true);
    // Deferred by 10 ms; _quitting is checked again when the deferred call runs.
    QTimer::singleShot(10, this, [this] {
        if (_quitting)
            return;
        switch (_pages->currentIndex()) {
        case SuccessPage:
            quitWizard();
            return;
        case InstallingPage: {
            Prompt prompt;
            prompt.message = text("Installing Notice");
            // Reversed: the highlighted button keeps installing.
            prompt.confirmText = text("Installing Continue");
            prompt.cancelText = text("Installing Exit");
            prompt.hasNames = false;
            prompt.reversed = true;
            ask(prompt, [this](bool exit) {
                // The page is checked again because extractFilesFinished may have moved to the
                // success page while the question was open.
                if (!exit || _quitting || _pages->currentIndex() != InstallingPage)
                    return;
                fireInstallEvent("USER_CANCEL");
                quitWizard();
            });
            // Stored after ask so that extractFilesFinished and installErrorBox can reject this
            // question if installation ends first.
            _cancelPrompt = _prompt;
            return;
        }
        // On the home page, closing cancels without asking.
        default:
            fireInstallEvent("USER_CANCEL");
            quitWizard();
        }
    });
}

void InstallWidget::closeEvent(QCloseEvent *event)
{
    // Closing from outside (the task bar) is the close button.
    event->ignore();
    closeClicked();
}

void InstallWidget::quitWizard()
{
    // Runs only once; every later call returns here. The constructor turned off quitting on last
    // window closed, so the loop ends through QApplication::quit here, after the open prompt is
    // hidden and telemetry is stopped.
    if (_quitting)
        return;
    _quitting = true;
    if (_prompt)
        _prompt->hide();
    libbeacon::ins()->stop();
    QApplication::quit();
}
