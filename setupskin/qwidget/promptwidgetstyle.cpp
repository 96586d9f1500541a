/*
 * Turns off the character format that the text control applies to the focused part of the text,
 * such as a focused link; every other hint falls back to the base style.
 */
#include "promptwidgetstyle.h"

namespace qWidget {

int PromptWidgetStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                                 QStyleHintReturn *returnData) const
{
    if (hint == QStyle::SH_TextControl_FocusIndicatorTextCharFormat)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace qWidget
