#pragma once
// A scripted console for in-process tests: typed input from a string, the
// screen as a transcript.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "console.hpp"

// Text kept as it is written: a transcript.
class FlussoInMemoria final : public Flusso {
  public:
    void Scrivi(std::string_view testo) override { testo_.append(testo); }
    int Svuota() override { return 0; }
    const std::string& str() const { return testo_; }
    void Dimentica() { testo_.clear(); }

  private:
    std::string testo_;
};

class ServiziFinti final : public ServiziConsole {
  public:
    // `input` is what is typed. As a terminal, each read hands over one line
    // and each key press takes one of `tasti`; as a pipe, reads hand over at
    // most `blocco` bytes and every line is a key press.
    explicit ServiziFinti(std::string input, bool terminale = false, int tasti = 0,
                          std::size_t blocco = 4096)
        : input_(std::move(input)), terminale_(terminale), tasti_(tasti), blocco_(blocco) {}

    // Once `input` is all read, the reads fail with `err` instead of ending.
    void FallisceAllaFine(int err) { errore_ = err; }

    bool InputInterattivo() const override { return terminale_; }
    bool OutputInterattivo() const override { return terminale_; }

    long LeggiInput(char* buf, std::size_t n) override {
        if (pos_ == input_.size() && errore_ != 0) {
            errno = errore_;
            return -1;
        }
        std::size_t quanti = std::min({n, blocco_, input_.size() - pos_});
        if (terminale_) {
            const std::size_t a_capo = input_.find('\n', pos_);
            if (a_capo != std::string::npos) quanti = std::min(quanti, a_capo + 1 - pos_);
        }
        std::memcpy(buf, input_.data() + pos_, quanti);
        pos_ += quanti;
        return static_cast<long>(quanti);
    }

    int LeggiTasto() override {
        ++tasti_letti_;
        if (tasti_ == 0) return 0;
        --tasti_;
        return 1;
    }

    void PulisciSchermo(Flusso& out) override { out << "[CLS]"; }

    std::string NonLetto() const { return input_.substr(pos_); }
    int TastiLetti() const { return tasti_letti_; }

  private:
    std::string input_;
    std::size_t pos_ = 0;
    bool terminale_;
    int tasti_;
    std::size_t blocco_;
    int tasti_letti_ = 0;
    int errore_ = 0;
};

// A console on scripted input, with its transcript.
struct ConsoleFinta {
    explicit ConsoleFinta(std::string input, bool terminale = false, int tasti = 0,
                          std::size_t blocco = 4096)
        : servizi(std::move(input), terminale, tasti, blocco), con(servizi, out, &errori) {}
    std::string Trascrizione() const { return out.str(); }
    std::string Diagnostica() const { return errori.str(); }

    ServiziFinti servizi;
    FlussoInMemoria out;
    FlussoInMemoria errori;
    Console con;
};
