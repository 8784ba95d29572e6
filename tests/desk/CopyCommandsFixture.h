// The main window on the screen with its backup, restore and archive commands installed, for
// tests that drive them with clicks and keys as a person does; the texts of the boxes shown and
// a folder's entries for the checks.
#pragma once

#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "desk/ComandosDeCopia.h"
#include "tests/desk/MainWindowFixture.h"

namespace testsupport {

class CopyCommandsFixture : public MainWindowFixture {
  protected:
    // Opens the window over the stand-in data (company 1, with entries), installs the commands
    // and shows the window, active.
    void AbreNaTela() {
        Empresas(1, true);
        janela_ = &Abre();
        desk::InstalaComandosDeCopia(*janela_, &Fatos, Gravadas.Janelas);
        janela_->resize(1024, 700);
        janela_->show();
        janela_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(janela_, kEventWaitMs));
    }

    // The whole text of every message box shown, one after another.
    std::string Textos() {
        std::string todos;
        for (const std::string& texto : Dialogos->Messages()) todos += texto + "\n";
        return todos;
    }

    // The names in the folder, files and folders, hidden ones too.
    static std::vector<std::string> Entradas(const std::string& pasta) {
        std::vector<std::string> nomes;
        for (const auto& entrada : std::filesystem::directory_iterator(pasta))
            nomes.push_back(entrada.path().filename());
        return nomes;
    }
    // The hidden ones: what a copy keeps while it runs.
    static std::vector<std::string> Ocultas(const std::string& pasta) {
        std::vector<std::string> nomes = Entradas(pasta);
        std::erase_if(nomes, [](const std::string& nome) { return nome.front() != '.'; });
        return nomes;
    }

    desk::TFormPrincipal* janela_ = nullptr;
};

}  // namespace testsupport
