// Server requests: the list request, its headers and the request values.
#include "principal.h"

#include "http_client.h"
#include "memtable.h"

void TfrmPrincipal::PrepareListClient(HttpClient& client)
{
    client.setHeader("Accept", "application/json,text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    client.setHeader("Content-Type", "application/json; charset=utf-8");
    client.setUserAgent(HttpClient::kDefaultUserAgent);
    client.setTimeouts(kListConnectTimeoutMs, kListReadTimeoutMs);
}

QString TfrmPrincipal::RetornaJSON(const QString& AURL)
{
    QString resultado = QStringLiteral("[]");
    try {
        // A client per request: no connection or cookie carries over to the next list.
        HttpClient cliente;
        PrepareListClient(cliente);
        const HttpReply reply = cliente.get(AURL);
        if (std::optional<QString> texto = reply.text())
            resultado = *texto;
        cliente.disconnect();
    } catch (...) {
        // any failure reads as "nothing new"
    }
    return resultado;
}

QString TfrmPrincipal::porta() const
{
    const QString caminho = cdsListaUrl ? cdsListaUrl->value(QStringLiteral("Caminho")) : QString();
    const QString resto = caminho.mid(7);
    const qsizetype doisPontos = resto.indexOf(u':');
    return doisPontos < 0 ? resto : resto.mid(doisPontos + 1);
}

QString TfrmPrincipal::cliente() const
{
    return TrimControls(sIdFilial);
}
