#include "agreementtext.h"

#include "uitext.h"

#include <QRegularExpression>
#include <QTextDocumentFragment>

bool AgreementText::isWebLink(const QString &link)
{
    return link.startsWith(QLatin1String("http://")) || link.startsWith(QLatin1String("https://"));
}

QString AgreementText::fill(const QString &templateText, const QString &link1, const QString &title1,
                            const QString &link2, const QString &title2)
{
    const QString first = isWebLink(link1) ? link1 : QString();
    const bool second = isWebLink(link2) && !title2.isEmpty();
    // The catalogue's texts are our own; escape the href anyway so a quote
    // cannot end the attribute.
    const QString href1 = first.toHtmlEscaped();
    if (second)
        return templateText.arg(href1, title1, link2.toHtmlEscaped(), title2);
    return templateText.arg(href1, title1, QString(), QString());
}

QString AgreementText::build(const char *templateKey)
{
    // Links in the product's blue, without the browser underline.
    static const QString style = QStringLiteral("<style>a { color: #2b6df6; text-decoration: none; }</style>");
    return style + fill(uiText(templateKey), uiText("Agreements Href 1"), uiText("Agreements 1"),
                        uiText("Agreements Href 2"), uiText("Agreements 2"));
}

QString AgreementText::linkText(const QString &html, const QString &url)
{
    if (url.isEmpty())
        return QString();
    // The href may be written with HTML escapes (an "&" as "&amp;").
    for (const QString &href : {url, url.toHtmlEscaped()}) {
        const QRegularExpression anchor(
            QStringLiteral("<a[^>]*href\\s*=\\s*[\"']%1[\"'][^>]*>(.*?)</a>").arg(QRegularExpression::escape(href)),
            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = anchor.match(html);
        // The anchor may wrap its text in spans; what the user saw is the
        // plain text.
        if (match.hasMatch())
            return QTextDocumentFragment::fromHtml(match.captured(1)).toPlainText().trimmed();
    }
    return QString();
}
