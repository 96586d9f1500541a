#pragma once

#include <QProxyStyle>

namespace qWidget {

// Keeps the prompt's text free of the focus indicator's character format.
class PromptWidgetStyle : public QProxyStyle
{
    Q_OBJECT
public:
    explicit PromptWidgetStyle(QObject *parent = nullptr) { setParent(parent); }

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};

} // namespace qWidget
