#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

class QRubberBand;
class QWidget;

namespace qWidget {

// Moves a frameless window when its body is dragged with the left button.
// Presses within the border width of the window's edge do not move it.
class FrameLess : public QObject
{
    Q_OBJECT
public:
    enum Edge {
        None = 0,
        Left = 0x01,
        Top = 0x02,
        Right = 0x04,
        Bottom = 0x08,
        TopLeft = 0x10,
        TopRight = 0x20,
        BottomLeft = 0x40,
        BottomRight = 0x80
    };
    Q_ENUM(Edge)

    explicit FrameLess(QWidget *target, QObject *parent = nullptr);
    ~FrameLess() override;

    void setEdges(quint8 edges) { _edges = edges; }
    quint8 edges() const { return _edges; }
    void setBorderWidth(int width) { _borderWidth = width; }
    int borderWidth() const { return _borderWidth; }
    void setMoveArea(const QRect &area) { _moveArea = area; }
    QRect moveArea() const { return _moveArea; }

signals:
    void sigMoved();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void endMove();

    QPointer<QWidget> _target;
    QRubberBand *_rubberBand = nullptr;
    quint8 _edges = 0xFF;
    int _borderWidth = 4;
    bool _pressed = false;
    bool _moving = false;
    QPoint _lastGlobalPos;
    QRect _moveArea;
};

} // namespace qWidget
