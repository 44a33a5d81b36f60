// Server requests: the list request, its headers and the request values.
#include "principal.h"

#include <QPointer>

#include "http_client.h"
#include "memtable.h"

void TfrmPrincipal::PrepareListClient(HttpClient& client)
{
    client.setHeader("Accept", "application/json,text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    client.setHeader("Content-Type", "application/json; charset=utf-8");
    client.setUserAgent(HttpClient::kDefaultUserAgent);
    client.setTimeouts(kListConnectTimeoutMs, kListReadTimeoutMs);
    client.setSpeedLimits(HttpClient::kDefaultLowSpeedBytesPerSecond, HttpClient::kDefaultLowSpeedWindowSeconds,
                          kListWholeTransferMs);
}

uint64_t TfrmPrincipal::RetornaJSON(const QString& AURL, std::function<void(const QString&)> replyContinuation)
{
    // A client per request: no connection or cookie carries over to the next list.
    auto cliente = std::make_shared<HttpClient>();
    PrepareListClient(*cliente);
    const uint64_t id = ++lastListRequest;
    listRequests.push_back({id, cliente});
    QPointer<TfrmPrincipal> self(this);
    cliente->getAsync(AURL, [self, id, replyContinuation](const HttpReply& reply) {
        if (!self)
            return;
        // The client leaves the list first, and goes once the continuation has run.
        std::shared_ptr<HttpClient> finishedClient = self->ForgetListRequest(id);
        QString result = QStringLiteral("[]");
        if (std::optional<QString> replyBody = reply.text())
            result = *replyBody;
        // Runs as an event of its own: an error that leaves it reaches the default message.
        if (replyContinuation)
            self->RunEvent([&] { replyContinuation(result); });
    });
    return id;
}

void TfrmPrincipal::CancelListRequest(uint64_t id)
{
    // Destroying the client cancels its transfer: its reply never comes.
    ForgetListRequest(id);
}

std::shared_ptr<HttpClient> TfrmPrincipal::ForgetListRequest(uint64_t id)
{
    for (auto it = listRequests.begin(); it != listRequests.end(); ++it) {
        if (it->id == id) {
            std::shared_ptr<HttpClient> cliente = std::move(it->cliente);
            listRequests.erase(it);
            return cliente;
        }
    }
    return nullptr;
}

QString TfrmPrincipal::porta() const
{
    const QString path = cdsListaUrl ? cdsListaUrl->value(QStringLiteral("Caminho")) : QString();
    const QString resto = path.mid(7);
    const qsizetype doisPontos = resto.indexOf(u':');
    return doisPontos < 0 ? resto : resto.mid(doisPontos + 1);
}

QString TfrmPrincipal::cliente() const
{
    return TrimControls(sIdFilial);
}
