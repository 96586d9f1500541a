#pragma once

#include <QObject>

// Holder of the main window's game-box state.
class BoxWindow : public QObject
{
    Q_OBJECT
public:
    enum State { Initial = 0, EnterGame_Landscape = 1, EnterGame_Portrait = 2, ExitGame = 3 };
    Q_ENUM(State)
};
