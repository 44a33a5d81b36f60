#pragma once
// Shared helper routines of the player (unit U_Funcoes). Stateless and reentrant. Texts are
// QString: lengths and positions count UTF-16 units.
// IsConectado may be called from any thread; the others from the main thread.
#include <QChar>
#include <QString>

class Connectivity;

// Drops leading characters of code 32 or lower, then cuts to Tamanho characters or fills on
// the left with Caractere up to Tamanho. Tamanho <= 0 gives the empty text.
QString CompletaEsquerda(const QString& Texto, QChar Caractere, int Tamanho);

// Replaces the accented Portuguese letters (and º, ª) with plain ASCII letters of the same
// case; every other character passes unchanged; the length never changes.
QString RemoveAcentos(const QString& Texto);

// Minutes after midnight as "hh:mm" (truncating division, no wrap at 24 hours, each part cut
// or zero-filled to two characters).
QString MinutosParaHora(int Minutos);

// Whether the system reports a connection, asked of the given service on every call. The
// service is passed in, not global, so the player and tests choose it.
bool IsConectado(Connectivity& conexao);

// Creates Pasta when missing (one level only, failures ignored) and tells whether it holds no
// file; subfolders do not count; a folder that cannot be read counts as empty.
bool PastaVazia(const QString& Pasta);
