// The least a log reader has to do: decipher every line of LOGFILE with a
// key known in advance and print the plain records.
// Usage: readlog_baseline KEY LOGFILE
#include "textcipher.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: readlog_baseline KEY LOGFILE\n");
        return 2;
    }
    const QByteArray key(argv[1]);
    QFile in(QString::fromLocal8Bit(argv[2]));
    QFile out;
    if (!in.open(QIODevice::ReadOnly) || !out.open(stdout, QIODevice::WriteOnly))
        return 2;
    QByteArray plain;
    int damaged = 0;
    while (!in.atEnd()) {
        const QByteArray line = in.readLine().trimmed();
        if (line.isEmpty())
            continue;
        if (libwire::TextCipher::decrypt(key, line, 3, true, &plain))
            out.write(plain + '\n');
        else
            ++damaged;
    }
    out.flush();
    return damaged == 0 ? 0 : 1;
}
