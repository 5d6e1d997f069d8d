#include "supporto.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

CartellaTemporanea::CartellaTemporanea() {
    std::string modello =
        (std::filesystem::temp_directory_path() / "dipendenti-test-XXXXXX").string();
    if (mkdtemp(modello.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    percorso_ = modello;
    precedente_ = std::filesystem::current_path().string();
    std::filesystem::current_path(percorso_);
}

CartellaTemporanea::~CartellaTemporanea() {
    std::error_code ignorato;
    std::filesystem::current_path(precedente_, ignorato);
    // Give back write and search rights a test may have taken away.
    std::filesystem::permissions(percorso_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignorato);
    std::filesystem::remove_all(percorso_, ignorato);
}

std::optional<std::string> LeggiFile(const std::string& percorso) {
    std::ifstream in(percorso, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream contenuto;
    contenuto << in.rdbuf();
    return contenuto.str();
}

void ScriviFile(const std::string& percorso, const std::string& contenuto) {
    std::ofstream out(percorso, std::ios::binary | std::ios::trunc);
    out << contenuto;
    if (!out) throw std::runtime_error("cannot write " + percorso);
}

bool Esiste(const std::string& percorso) {
    struct stat st;
    return lstat(percorso.c_str(), &st) == 0;
}

std::string Registro(std::initializer_list<std::string> righe) {
    std::string testo;
    bool prima = true;
    for (const auto& riga : righe) {
        if (!prima) testo += "\n";
        testo += riga;
        prima = false;
    }
    return testo;
}
