/*
 * Builds a dialog's own style-sheet rule from its stored colours, border widths, corner radii and
 * margins. Each geometry setter stores four values and rebuilds the sheet at once, while the
 * colour setters in the header only store. Renaming also rebuilds, because the rule is keyed by
 * the object name. buildStyleSheet() adds only the parts that are set, so an unset colour or an
 * all-zero array leaves that property to the application's style sheet.
 */
#include "dialog.h"

#include <QStyle>

namespace qWidget {

void Dialog::setBorderWidth(int left, int top, int right, int bottom)
{
    _borderWidth[0] = left;
    _borderWidth[1] = top;
    _borderWidth[2] = right;
    _borderWidth[3] = bottom;
    rebuildStyleSheet();
}

void Dialog::setBorderRadius(int bottomLeft, int topLeft, int topRight, int bottomRight)
{
    _borderRadius[0] = bottomLeft;
    _borderRadius[1] = topLeft;
    _borderRadius[2] = topRight;
    _borderRadius[3] = bottomRight;
    rebuildStyleSheet();
}

void Dialog::setMargins(int left, int top, int right, int bottom)
{
    _margins[0] = left;
    _margins[1] = top;
    _margins[2] = right;
    _margins[3] = bottom;
    rebuildStyleSheet();
}

void Dialog::setObjectName(const QString &name)
{
    QDialog::setObjectName(name);
    // Unpolish and polish re-apply the application style sheet, whose ID selectors match the new
    // name.
    style()->unpolish(this);
    style()->polish(this);
    rebuildStyleSheet();
}

QString Dialog::buildStyleSheet() const
{
    QString body;
    if (!_backgroundColor.isEmpty())
        body += QStringLiteral("background-color: %1;").arg(_backgroundColor);
    // Border widths are written only with a border colour, so widths set without a colour have no
    // effect.
    if (!_borderColor.isEmpty())
        body += QStringLiteral("border-style: solid; border-left-width: %1px; border-top-width: %2px; "
                               "border-right-width: %3px; border-bottom-width: %4px; border-color: %5;")
                    .arg(_borderWidth[0])
                    .arg(_borderWidth[1])
                    .arg(_borderWidth[2])
                    .arg(_borderWidth[3])
                    .arg(_borderColor);
    // Radii and margins are written only when at least one of the four values is non-zero.
    const auto any = [](const int(&values)[4]) { return values[0] || values[1] || values[2] || values[3]; };
    if (any(_borderRadius))
        body += QStringLiteral("border-bottom-left-radius: %1px; border-top-left-radius: %2px; "
                               "border-top-right-radius: %3px; border-bottom-right-radius: %4px;")
                    .arg(_borderRadius[0])
                    .arg(_borderRadius[1])
                    .arg(_borderRadius[2])
                    .arg(_borderRadius[3]);
    if (any(_margins))
        body += QStringLiteral("margin-left: %1px; margin-top: %2px; margin-right: %3px; margin-bottom: %4px;")
                    .arg(_margins[0])
                    .arg(_margins[1])
                    .arg(_margins[2])
                    .arg(_margins[3]);
    // Example: name "box" and background "#fff" with nothing else set give "#box
    // {background-color: #fff;}".
    return QStringLiteral("#%1 {%2}").arg(objectName(), body);
}

void Dialog::rebuildStyleSheet()
{
    setStyleSheet(buildStyleSheet());
}

} // namespace qWidget
