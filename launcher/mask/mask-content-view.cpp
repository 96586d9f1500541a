#include "mask-content-view.h"

#include "qmlcpputils.h"
#include "update-object.h"

#include <QQmlContext>

MaskContentView::MaskContentView(QWidget *parent)
    : QQuickWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground, true);
    setAttribute(Qt::WA_AlwaysStackOnTop, true);
    setClearColor(Qt::transparent);

    // Without a parent: the state machine outlives the window, so that a
    // window closed on the finish view can still hand over to the helper.
    _updateObject = new UpdateObject;

    rootContext()->setContextProperty(QStringLiteral("CppUtils"), QMLCppUtils::instance());
    rootContext()->setContextProperty(QStringLiteral("updateObject"), _updateObject);
    setResizeMode(QQuickWidget::SizeRootObjectToView);
    setSource(QUrl(QStringLiteral("qrc:/ui/qml/view/MaskView.qml")));
    if (status() == QQuickWidget::Error)
        qWarning() << "MaskContentView: the overlay failed to load:" << errors();

    connect(this, &MaskContentView::versionPollingCheckChanged, _updateObject, &UpdateObject::pollingCheck,
            Qt::DirectConnection);
    connect(this, &MaskContentView::sigPreExit, _updateObject, &UpdateObject::onPreExit, Qt::DirectConnection);
}
