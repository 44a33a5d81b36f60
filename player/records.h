#pragma once
// Plain records of the server's list items and the kind of a file download.
#include <QString>

// One affiliate station as the server lists it.
struct TFilial {
    QString CliCodigo;
    QString CliNome;
    QString Filiacao;
};

// One contingency playlist item as the server lists it.
struct TContingencia {
    int PreIteCodigo = 0;
    QString PreIteNome;
    QString PreIteArquivo;
    int CodigoExterno = 0;
    int PreCodigo = 0;
    int PreIteDuracao = 0;
    QString PreIteDuracaoExtenso;
    int EmpCodigo = 0;
    int CliCodigo = 0;
    QString PreID;
    int PreIteOrdem = 0;
    QString PreIteTipo;  // "M" music, "V" jingle, "H" time check
};

// One commercial of a block as the server lists it.
struct TComercial {
    QString BloBloco;  // "hh:mm"
    int DisComCodigo = 0;
    QString ComArquivo;
    QString ComNome;
    double ComDuracaoSegundos = 0;
    QString ComDuracaoTexto;
    int DisComOrdem = 0;
    QString AnuID;
    QString ComID;
};

enum TTipoArquivo { taContingencia, taComercial, taHoraCerta };
