#pragma once

#include <QDialog>

namespace qWidget {

// A dialog whose own rule in its style sheet is built from properties:
// background and border colour, border widths, corner radii and margins.
class Dialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QString backgroundColor READ backgroundColor WRITE setBackgroundColor)
    Q_PROPERTY(QString borderColor READ borderColor WRITE setBorderColor)
public:
    using QDialog::QDialog;

    QString backgroundColor() const { return _backgroundColor; }
    QString borderColor() const { return _borderColor; }
    // The colours are stored only; the next rebuild uses them.
    void setBackgroundColor(const QString &color) { _backgroundColor = color; }
    void setBorderColor(const QString &color) { _borderColor = color; }

    void setBorderWidth(int left, int top, int right, int bottom);
    void setBorderWidth(int all) { setBorderWidth(all, all, all, all); }
    void setBorderRadius(int bottomLeft, int topLeft, int topRight, int bottomRight);
    void setBorderRadius(int all) { setBorderRadius(all, all, all, all); }
    void setMargins(int left, int top, int right, int bottom);
    void setMargins(int all) { setMargins(all, all, all, all); }

    // Sets the name, re-polishes the dialog and rebuilds its style sheet.
    void setObjectName(const QString &name);

    // "#name {...}" from the properties above.
    QString buildStyleSheet() const;

private:
    void rebuildStyleSheet();

    QString _backgroundColor;
    QString _borderColor;
    int _borderWidth[4] = {0, 0, 0, 0};  // left, top, right, bottom
    int _borderRadius[4] = {0, 0, 0, 0}; // bottom-left, top-left, top-right, bottom-right
    int _margins[4] = {0, 0, 0, 0};      // left, top, right, bottom
};

} // namespace qWidget
