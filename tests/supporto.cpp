/*
 * Backs the tests with a throwaway working directory, whole-file reads and writes, and builders
 * for expected text. The folder object moves the working directory of the whole process, so
 * relative paths resolve inside it until its destructor moves back and deletes it; nested ones
 * must end in reverse order. Files are opened in binary, so the A_CAPO breaks the builders insert
 * can be compared with the bytes on disk.
 */
#include "supporto.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

CartellaTemporanea::CartellaTemporanea() {
    // A name of its own: create_directory() refuses one that exists already.
    const auto base = std::filesystem::temp_directory_path();
    std::random_device caso;
    for (int tentativo = 0; percorso_.empty(); ++tentativo) {
        if (tentativo == 100) throw std::runtime_error("no temporary folder could be made");
        const auto nome = base / ("dipendenti-test-" + std::to_string(caso()));
        if (std::filesystem::create_directory(nome)) percorso_ = nome.string();
    }
    precedente_ = std::filesystem::current_path().string();
    std::filesystem::current_path(percorso_);
}

CartellaTemporanea::~CartellaTemporanea() {
    std::error_code ignorato;
    // Goes back first, because some platforms refuse to remove a working directory. The error_code
    // overloads report failure without throwing out of the destructor.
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
    // For an empty file this sets failbit on contenuto, but str() still gives "", which stays
    // distinct from nullopt.
    contenuto << in.rdbuf();
    return contenuto.str();
}

void ScriviFile(const std::string& percorso, const std::string& contenuto) {
    std::ofstream out(percorso, std::ios::binary | std::ios::trunc);
    out << contenuto;
    if (!out) throw std::runtime_error("cannot write " + percorso);
}

bool Esiste(const std::string& percorso) {
    std::error_code err;
    return std::filesystem::symlink_status(percorso, err).type() !=
           std::filesystem::file_type::not_found;
}

std::string Registro(std::initializer_list<std::string> righe) {
    std::string testo;
    bool prima = true;
    for (const auto& riga : righe) {
        if (!prima) testo += A_CAPO;
        testo += riga;
        prima = false;
    }
    return testo;
}

std::string Uscita(const std::string& testo) {
    std::string uscita;
    for (const char c : testo) {
        if (c == '\n') {
            uscita += A_CAPO;
        } else {
            uscita += c;
        }
    }
    return uscita;
}
