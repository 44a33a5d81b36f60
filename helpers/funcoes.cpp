/*
 * Text, time and folder helpers: CompletaEsquerda drops leading blank and control characters, then
 * pads or cuts, and MinutosParaHora applies it to each half of "hh:mm"; RemoveAcentos maps
 * accented letters one character at a time; PastaVazia creates a missing folder and scans it for
 * entries that are not folders.
 */
#include "funcoes.h"

#include "connectivity.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

QString CompletaEsquerda(const QString& Texto, QChar Caractere, int Tamanho)
{
    qsizetype start = 0;
    while (start < Texto.size() && Texto[start].unicode() <= 32)
        ++start;
    const QString rest = Texto.mid(start);
    if (Tamanho <= 0)
        return QString();
    // Cutting keeps the left part: "123" at size 2 gives "12", while "  7" with '0' gives "07".
    if (Tamanho < rest.size())
        return rest.left(Tamanho);
    return QString(Tamanho - rest.size(), Caractere) + rest;
}

QString RemoveAcentos(const QString& Texto)
{
    // No replacement letter is itself replaced, so one pass equals the step-by-step replaces.
    static const struct {
        char16_t from;
        char to;
    } table[] = {
        {u'\u00E0', 'a'}, {u'\u00E2', 'a'}, {u'\u00E1', 'a'}, {u'\u00E3', 'a'},
        {u'\u00C3', 'A'}, {u'\u00C1', 'A'}, {u'\u00C2', 'A'}, {u'\u00C0', 'A'},
        {u'\u00E9', 'e'}, {u'\u00EA', 'e'}, {u'\u00CA', 'E'}, {u'\u00C9', 'E'},
        {u'\u00ED', 'i'}, {u'\u00CD', 'I'},
        {u'\u00F5', 'o'}, {u'\u00F4', 'o'}, {u'\u00F3', 'o'},
        {u'\u00D5', 'O'}, {u'\u00D3', 'O'}, {u'\u00D4', 'O'},
        {u'\u00FA', 'u'}, {u'\u00FC', 'u'}, {u'\u00DA', 'U'}, {u'\u00DC', 'U'},
        {u'\u00E7', 'c'}, {u'\u00C7', 'C'},
        {u'\u00BA', 'o'}, {u'\u00AA', 'a'},
    };
    QString result = Texto;
    for (QChar& c : result) {
        for (const auto& entry : table) {
            if (c.unicode() == entry.from) {
                c = QLatin1Char(entry.to);
                // Each source letter appears once in the table, so the scan can stop at the first
                // match.
                break;
            }
        }
    }
    return result;
}

QString MinutosParaHora(int Minutos)
{
    const int horas = Minutos / 60;
    const int minutos = Minutos % 60;
    // 125 gives "02:05".
    return CompletaEsquerda(QString::number(horas), QLatin1Char('0'), 2) + QLatin1Char(':')
        + CompletaEsquerda(QString::number(minutos), QLatin1Char('0'), 2);
}

bool IsConectado(Connectivity& conexao)
{
    return conexao.isConnected();
}

bool PastaVazia(const QString& Pasta)
{
    if (!QFileInfo(Pasta).isDir())
        QDir().mkdir(Pasta);
    // Every kind of entry counts except folders (and links to folders): hidden files, broken
    // links, sockets and pipes included.
    QDirIterator it(Pasta, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        // isDir follows links, so an entry that resolves to a folder is skipped rather than
        // counted.
        if (!it.fileInfo().isDir())
            return false;
    }
    return true;
}
