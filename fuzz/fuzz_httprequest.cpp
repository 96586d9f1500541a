// devservice's HTTP/1.x request reader: one connection fed the input in pieces
// (byte 0 gives the piece size), answering every request it frames, pipelined
// ones included. The body budget must be whole again when the connection has
// gone, whatever the client sent.

#include "bodybudget.h"
#include "feedsocket.h"
#include "fuzzsupport.h"
#include "httpconnection.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdlib>

namespace {

// Small enough that the fuzzer reaches the limit, large enough for bodies.
constexpr qint64 BudgetBytes = 256 * 1024;

void checkRequest(const HttpRequest &request, const BodyBudget &budget)
{
    if (request.method.isEmpty() || !request.target.startsWith('/') ||
        (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") ||
        request.body.size() > HttpConnection::MaxBodyBytes || budget.inUse() > budget.capacity())
        std::abort();
    Q_UNUSED(request.path());
    Q_UNUSED(request.query().queryItems());
    Q_UNUSED(request.headersJson());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    fuzzsupport::initQt(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static BodyBudget budget(BudgetBytes);
    const qsizetype piece = data[0] == 0 ? qsizetype(size) : qsizetype(data[0]) * 4;
    QByteArray written;
    QPointer<FeedSocket> socket =
        new FeedSocket(QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)), piece, &written);

    int answered = 0;
    auto handler = [&](const HttpRequest &request, HttpConnection *connection) {
        checkRequest(request, budget);
        ++answered;
        // Now and then a streamed answer that falls short of its length.
        if (request.target.endsWith("/short")) {
            connection->beginResponse(200, {}, 10);
            connection->writeBody("abc");
            connection->finishResponse();
            return;
        }
        connection->respond(HttpResponse::text(200, QString::number(request.body.size())));
    };
    QPointer<HttpConnection> connection = new HttpConnection(socket, handler, &budget, 3600 * 1000);

    // Run what the connection queued (its first read, the requests pipelined
    // behind each answer), then hand over the next piece, until nothing moves.
    for (int quiet = 0; connection && quiet < 2;) {
        const int before = answered;
        QCoreApplication::sendPostedEvents();
        const bool more = connection && socket && socket->deliverMore();
        quiet = more || answered != before ? 0 : quiet + 1;
    }
    delete connection.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (socket || budget.inUse() != 0)
        std::abort();
    // Whatever was said, every answer is a whole HTTP/1.1 response.
    if (!written.isEmpty() && !written.startsWith("HTTP/1.1 "))
        std::abort();
    return 0;
}
