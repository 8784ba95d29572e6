// A stand-in for the data the main window reads and changes: companies, Parm, agencies, entries
// and pieces held in memory, with every call recorded and any call made to fail on demand.
//
// ExecutaSQL understands the one shape of statement the main window runs, the clean-up of piece
// rows of one format ("DELETE FROM Materiais" / "WHERE CodFormato = 'X'" /
// " AND NOT (Cinsc IN (SELECT Cinsc FROM Trabalhos WHERE <column> > 0))"), column names compared
// without regard to letter case as SQL does; any other statement fails. CriaArquivos writes the
// six working tables' data files (empty) into the folder, as the engine would create them.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "desk/MainWindowData.h"
#include "desk/MainWindowRules.h"
#include "platform/core/Exceptions.h"

namespace testsupport {

struct TEmpresaFalsa {
    int32_t CodEmpresa = 0;
    std::string Empresa;
    std::string CodArea;
};

struct TTrabalhoFalso {
    int32_t Cinsc = 0;
    int32_t CodEmpresa = 0;
    std::map<std::string, int> Quantidades;  // count column in lower case -> value
};

struct TMaterialFalso {
    int32_t Cinsc = 0;
    int Seq = 0;
    std::string CodFormato;
    std::string Material;
    bool operator==(const TMaterialFalso&) const = default;
};

inline std::string Minusculas(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class TDadosFalsos final : public desk::TDadosDaJanelaPrincipal {
  public:
    int Regionais = 7;
    std::vector<TEmpresaFalsa> Empresas;
    desk::TParmAtivo Parm;
    std::vector<std::pair<int32_t, int32_t>> Agencias;  // (CodAgencia, CodEmpresa)
    std::vector<TTrabalhoFalso> Trabalhos;
    std::vector<TMaterialFalso> Materiais;

    // Calls by name, in order ("Conecta|<folder>|<program folder>", "ContaRegionais", ...).
    std::vector<std::string> Chamadas;
    // The statements run, their lines joined with "\n".
    std::vector<std::string> Comandos;
    // A call of this name raises EDatabaseError(FalhaTexto).
    std::string FalhaEm;
    std::string FalhaTexto = "Table 'Regional' not found";
    // The statement of this number (from 1) fails.
    int FalhaNoComando = 0;

    void Conecta(const std::string& pastaDeDados, const std::string& pastaDoPrograma) override {
        Registra("Conecta|" + pastaDeDados + "|" + pastaDoPrograma);
    }
    void Desconecta() override { Registra("Desconecta"); }
    void FechaDataSets() override { Registra("FechaDataSets"); }
    // The folder as read-only; asked at every activation, not recorded among the calls.
    bool PastaSomenteLeitura = false;
    bool SomenteLeitura() override { return PastaSomenteLeitura; }
    int ContaRegionais() override {
        Registra("ContaRegionais");
        return Regionais;
    }
    void CriaArquivos(const std::string& pasta) override {
        Registra("CriaArquivos|" + pasta);
        for (const char* arquivo : desk::kArquivosDeTrabalho) std::ofstream(pasta + arquivo).flush();
    }
    desk::TParmAtivo LeParm() override {
        Registra("LeParm");
        return Parm;
    }
    std::optional<desk::TEmpresaLida> LeEmpresa(int32_t codEmpresa) override {
        Registra("LeEmpresa|" + std::to_string(codEmpresa));
        for (const TEmpresaFalsa& e : Empresas)
            if (e.CodEmpresa == codEmpresa) return desk::TEmpresaLida{e.Empresa, e.CodArea};
        return std::nullopt;
    }
    int ContaEmpresas() override {
        Registra("ContaEmpresas");
        return static_cast<int>(Empresas.size());
    }
    bool TemTrabalhos(int32_t codEmpresa) override {
        Registra("TemTrabalhos|" + std::to_string(codEmpresa));
        return std::any_of(Trabalhos.begin(), Trabalhos.end(),
                           [&](const TTrabalhoFalso& t) { return t.CodEmpresa == codEmpresa; });
    }
    bool TemAgencias(int32_t codEmpresa) override {
        Registra("TemAgencias|" + std::to_string(codEmpresa));
        return std::any_of(Agencias.begin(), Agencias.end(),
                           [&](const auto& a) { return a.second == codEmpresa; });
    }
    void ExecutaSQL(const std::vector<std::string>& linhas) override {
        Registra("ExecutaSQL");
        std::string texto;
        for (const std::string& linha : linhas) texto += (texto.empty() ? "" : "\n") + linha;
        Comandos.push_back(texto);
        if (FalhaNoComando == static_cast<int>(Comandos.size()))
            throw platform::EDatabaseError(FalhaTexto);
        static const std::regex limpeza(
            "DELETE FROM Materiais\nWHERE CodFormato = '([A-Z]{3})'\n AND NOT \\(Cinsc IN "
            "\\(SELECT Cinsc FROM Trabalhos WHERE (\\w+) > 0\\)\\)");
        std::smatch parte;
        if (!std::regex_match(texto, parte, limpeza))
            throw platform::EDatabaseError("statement not understood: " + texto);
        const std::string formato = parte[1];
        const std::string coluna = Minusculas(parte[2]);
        auto temPecas = [&](int32_t cinsc) {
            for (const TTrabalhoFalso& t : Trabalhos) {
                auto it = t.Quantidades.find(coluna);
                if (t.Cinsc == cinsc && it != t.Quantidades.end() && it->second > 0) return true;
            }
            return false;
        };
        std::erase_if(Materiais, [&](const TMaterialFalso& m) {
            return m.CodFormato == formato && !temPecas(m.Cinsc);
        });
    }
    void ReparaTabelas() override { Registra("ReparaTabelas"); }

    // How many times a call of that name was made.
    int Vezes(const std::string& nome) const {
        return static_cast<int>(std::count_if(Chamadas.begin(), Chamadas.end(), [&](const auto& c) {
            return c == nome || c.rfind(nome + "|", 0) == 0;
        }));
    }

  private:
    void Registra(const std::string& chamada) {
        Chamadas.push_back(chamada);
        const std::string nome = chamada.substr(0, chamada.find('|'));
        if (!FalhaEm.empty() && nome == FalhaEm) throw platform::EDatabaseError(FalhaTexto);
    }
};

// The working tables' data files in the folder, as a first run leaves them.
inline void CriaArquivosDeTrabalho(const std::string& pasta) {
    std::filesystem::create_directories(pasta);
    for (const char* arquivo : desk::kArquivosDeTrabalho) std::ofstream(pasta + "/" + arquivo).flush();
}

}  // namespace testsupport
