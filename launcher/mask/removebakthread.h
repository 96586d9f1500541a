#pragma once

#include <QString>
#include <QThread>

// Deletes the ".bak" files an update left in the application directory and
// its subdirectories, in the background at start-up. While the journal of an
// unfinished update is present the backups may be the only copies of the old
// files, so nothing is deleted then. Destroying the object stops the walk
// early and waits for the thread, so its owner can go at any time.
class RemoveBakThread : public QThread
{
    Q_OBJECT
public:
    explicit RemoveBakThread(QObject *parent = nullptr);
    // Cleans `root` instead of the application directory.
    RemoveBakThread(const QString &root, QObject *parent);
    ~RemoveBakThread() override;

signals:
    // Declared for the overlay's use; the clean-up never emits it.
    void workFinished(bool success, int responsetype, QString message);

protected:
    void run() override;

private:
    QString _root;
};
