/*
 * Builds a fixed-size developer window whose text field and three buttons act on the browser's
 * main window. The first button loads the typed text, and the other two call showFullScreen and
 * showNormal on that window.
 */
#include "devtoolwidget.h"

#include "browser.h"
#include "browserwindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

DevToolWidget::DevToolWidget(QWidget *parent)
    : QWidget(parent)
{
    // Closing the window destroys it, so whoever opens it need not delete it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QCoreApplication::translate("DevToolWidget", "PC云游调试工具"));
    setFixedSize(400, 80);
    auto *layout = new QHBoxLayout(this);
    auto *edit = new QLineEdit(this);
    auto *load = new QPushButton(QStringLiteral("load"), this);
    auto *full = new QPushButton(QStringLiteral("全屏"), this);
    auto *normal = new QPushButton(QStringLiteral("非全屏"), this);
    layout->addWidget(edit);
    layout->addWidget(load);
    layout->addWidget(full);
    layout->addWidget(normal);
    connect(load, &QPushButton::clicked, this, [edit] {
        // Browser::window() is looked up on every click, and nothing happens when it is null or
        // the text is empty.
        if (!edit->text().isEmpty() && Browser::window())
            Browser::window()->load(edit->text());
    });
    connect(full, &QPushButton::clicked, this, [] {
        if (Browser::window())
            Browser::window()->showFullScreen();
    });
    connect(normal, &QPushButton::clicked, this, [] {
        if (Browser::window())
            Browser::window()->showNormal();
    });
}
