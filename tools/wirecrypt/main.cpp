// wirecrypt: the text cipher on the command line. Each subcommand reads
// standard input and writes standard output; failures go to standard error
// with a non-zero exit status.

#include "cipheroptions.h"
#include "readlog.h"
#include "textcipher.h"

#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

// Reads raw bytes until end of input; ok is false only when standard input cannot be opened, so
// empty input gives an empty array with ok true.
QByteArray readStdin(bool *ok)
{
    QFile in;
    *ok = in.open(stdin, QIODevice::ReadOnly);
    return *ok ? in.readAll() : QByteArray();
}

// Fails when fewer bytes than requested are written or the flush fails.
bool writeStdout(const QByteArray &data)
{
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return false;
    return out.write(data) == data.size() && out.flush();
}

// Command failures exit with 1, apart from usage errors, which exit with 2.
int fail(const QString &message)
{
    std::fprintf(stderr, "wirecrypt: %s\n", qPrintable(message));
    return 1;
}

int encryptCommand(const QStringList &args)
{
    CipherOptions options;
    QString error;
    if (!options.parse(args, &error))
        return fail(error);
    bool ok = false;
    const QByteArray plain = readStdin(&ok);
    if (!ok)
        return fail(QStringLiteral("cannot read standard input"));
    // An empty result from the cipher is treated as failure.
    const QByteArray sealed = libwire::TextCipher::encrypt(options.key, plain, options.mode, options.flag);
    if (sealed.isEmpty())
        return fail(QStringLiteral("enciphering failed"));
    // A newline follows the enciphered text, while decrypt writes the plain bytes exactly as
    // recovered.
    if (!writeStdout(sealed + '\n'))
        return fail(QStringLiteral("cannot write standard output"));
    return 0;
}

int decryptCommand(const QStringList &args)
{
    CipherOptions options;
    QString error;
    if (!options.parse(args, &error))
        return fail(error);
    bool ok = false;
    const QByteArray sealed = readStdin(&ok);
    if (!ok)
        return fail(QStringLiteral("cannot read standard input"));
    QByteArray plain;
    if (!libwire::TextCipher::decrypt(options.key, sealed, options.mode, options.flag, &plain))
        return fail(QStringLiteral("cannot decipher the input: wrong key, mode or flag, or damaged text"));
    if (!writeStdout(plain))
        return fail(QStringLiteral("cannot write standard output"));
    return 0;
}

struct Command
{
    const char *name;
    const char *usage;
    int (*run)(const QStringList &args);
};

// The table drives both dispatch in main() and the usage text, so a new subcommand needs only one
// entry here.
const Command commands[] = {
    {"encrypt", "encrypt --key KEY [--mode N] [--flag]   encipher standard input (mode 3 by default)", encryptCommand},
    {"decrypt", "decrypt --key KEY [--mode N] [--flag]   decipher standard input", decryptCommand},
    {"read-log", "read-log --config PLAIN.json LOGFILE    print the plain records of a launcher log", readLogCommand},
};

int usage()
{
    std::fprintf(stderr, "usage: wirecrypt COMMAND [OPTIONS]\n");
    for (const Command &command : commands)
        std::fprintf(stderr, "  wirecrypt %s\n", command.usage);
    return 2;
}

} // namespace

// argv[1] picks the command, and the remaining arguments are converted from the local 8-bit
// encoding and passed on as its options.
int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    QStringList args;
    for (int i = 2; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const QByteArray name = argv[1];
    for (const Command &command : commands) {
        if (name == command.name)
            return command.run(args);
    }
    std::fprintf(stderr, "wirecrypt: unknown command \"%s\"\n", argv[1]);
    return usage();
}
