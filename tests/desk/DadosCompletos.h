// A data folder as the program keeps it, for the copies of the data: the six working tables made
// by the program's own routine, the installation's tables copied from the build's
// "dados-iniciais", and rows in Materiais and Trabalhos; read back byte for byte, and verified
// by another process (kestra-sql, with an engine of its own).
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "desk/CopiaDeSeguranca.h"
#include "desk/WorkingTables.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

// The output of a script of statements run by kestra-sql on the folder.
inline std::string KestraSql(const std::string& pasta, const std::string& statements) {
    const std::string script = pasta + "../kestra-sql-script.sql";
    std::ofstream(script) << statements;
    const std::string comando = std::string(KESTRA_SQL) + " '" + pasta + "' '" + script + "' 2>&1";
    std::string saida;
    if (FILE* pipe = ::popen(comando.c_str(), "r")) {
        char bloco[4096];
        for (size_t n; (n = std::fread(bloco, 1, sizeof bloco, pipe)) > 0;) saida.append(bloco, n);
        ::pclose(pipe);
    }
    std::filesystem::remove(script);
    return saida;
}

// Rows added to Materiais (a long text each) and Trabalhos (a memo each), codes from primeiro.
inline void AcrescentaLinhas(const std::string& pasta, int primeiro, int quantas) {
    std::string sql;
    for (int i = primeiro; i < primeiro + quantas; ++i) {
        const std::string n = std::to_string(i);
        sql += "INSERT INTO Materiais (Cinsc, Seq, CodFormato, Material, CodEmpresa) VALUES (" + n +
               ", 1, 'IMP', '" + std::string(400, 'm') + n + "', 1);\n";
        sql += "INSERT INTO Trabalhos (Cinsc, CodEmpresa, Titulo, Resumo, QtRevista) VALUES (" + n +
               ", 1, 'Peça " + n + "', '" + std::string(700, 'r') + "', 1);\n";
    }
    KestraSql(pasta, sql);
}

// The data folder (made when missing; empty stand-ins of the working tables are replaced).
inline void CriaDadosCompletos(const std::string& pasta, int linhas) {
    namespace fs = std::filesystem;
    fs::create_directories(pasta);
    for (const auto& entrada : fs::directory_iterator(pasta))
        if (entrada.is_regular_file() && entrada.file_size() == 0) fs::remove(entrada.path());
    desk::CriaArquivos(pasta);
    for (const auto& entrada : fs::directory_iterator(DESK_DADOS_INICIAIS))
        if (entrada.path().extension() != ".lck")
            fs::copy_file(entrada.path(), fs::path(pasta) / entrada.path().filename(),
                          fs::copy_options::overwrite_existing);
    if (linhas > 0) AcrescentaLinhas(pasta, 1, linhas);
}

// Every table file of the folder with its bytes.
inline std::map<std::string, std::string> BytesDasTabelas(const std::string& pasta) {
    std::map<std::string, std::string> bytes;
    for (const std::string& nome : desk::ArquivosDaPasta(pasta))
        if (desk::EhArquivoDeTabela(nome)) bytes[nome] = ReadWholeFile(pasta + "/" + nome);
    return bytes;
}

// The table files of a folder, by name.
inline std::vector<std::string> ArquivosDeTabela(const std::string& pasta) {
    std::vector<std::string> nomes = desk::ArquivosDaPasta(pasta);
    std::erase_if(nomes, [](const std::string& nome) { return !desk::EhArquivoDeTabela(nome); });
    return nomes;
}

// What VERIFY TABLE finds wrong in each table of the folder, as kestra-sql prints it: empty when
// every table is sound.
inline std::string DefeitosPorOutroProcesso(const std::string& pasta) {
    std::string sql;
    for (const std::string& nome : ArquivosDeTabela(pasta))
        if (nome.size() > 4 && nome.substr(nome.size() - 4) == ".dat")
            sql += "VERIFY TABLE " + nome.substr(0, nome.size() - 4) + ";\n";
    const std::string saida = KestraSql(pasta, sql);
    std::string defeitos;
    size_t inicio = 0;
    for (size_t fim; (fim = saida.find('\n', inicio)) != std::string::npos; inicio = fim + 1) {
        const std::string linha = saida.substr(inicio, fim - inicio);
        if (linha.empty() || linha.rfind("> ", 0) == 0 || linha.rfind("Verification of", 0) == 0 ||
            linha == "(0 rows affected)")
            continue;
        defeitos += linha + "\n";
    }
    return defeitos;
}

}  // namespace testsupport
