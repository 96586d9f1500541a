#pragma once

#include <QString>
#include <QVariant>

#include <functional>

class QWebEnginePage;

// Spins the event loop until `condition` holds or `timeoutMs` passed.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 20000);

// Runs `script` in the page's main world and waits for its result.
QVariant evalJs(QWebEnginePage *page, const QString &script);
