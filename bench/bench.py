#!/usr/bin/env python3
"""The benchmark of dipendenti, started by bench/run (see docs/BENCHMARKS.md).

For each register it runs every operation of the program as a whole process
fed through a pipe, alternating round by round with the commands a user would
pick instead, on the same register, and prints Markdown: the medians, the
ratios pair by pair, the peak memory and where each goal stands. Progress
goes to standard error.

Every timed run starts from the same state: dipendenti.txt is a fresh hard
link to the generated register (so the register's bytes are the same and are
in the page cache), nothing else is left in the folder, and sync(2) has just
run, so no dirty page of an earlier run is written back during this one.
Every command runs on one processor, through bench/misura, which forks,
executes and waits for it: wall time from fork to the end of wait4, cpu as
user + system time, peak memory as ru_maxrss.
"""

import argparse
import csv
import hashlib
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import time

REGISTRO = "dipendenti.txt"
APPOGGIO = "dipendenti_appo.txt"
COPIA = "copia.txt"
VERSIONE_GENERATORE = 2

COGNOMI = ["Rossi", "Russo", "Ferrari", "Esposito", "Bianchi", "Romano", "Colombo", "Ricci",
           "Marino", "Greco", "Bruno", "Gallo", "Conti", "De Luca", "Mancini", "Costa",
           "Giordano", "Rizzo", "Lombardi", "Moretti"]
NOMI = ["Mario", "Anna", "Giuseppe", "Luca", "Giulia", "Francesca", "Marco", "Paola",
        "Alessandro", "Sara", "Giovanni", "Chiara", "Andrea", "Elena", "Roberto"]


def avviso(testo):
    print(testo, file=sys.stderr, flush=True)


# ---- the registers ----

def codice_della_riga(i, righe):
    """Line 0 has code 0 and line 1 code 2, so code 1 is inserted as the second
    line and 2 is deleted or updated there: all the rest is copied after the
    change. The last line alone has code 9999, so the view of 9999 reads the
    whole register. The lines between share the codes 3 to 9998 in order:
    once each in the largest valid register, about 100 times each at
    1,000,000 lines."""
    if i == righe - 1:
        return 9999
    if i < 2:
        return 2 * i
    return 3 + (i - 2) * 9996 // (righe - 3)


def genera_registro(percorso, righe, larghi):
    """`righe` records in ascending order of code; `larghi`: every name at its
    widest (50 characters) and every salary with four digits, the largest
    lines a register can hold."""
    caso = random.Random(righe)
    linee = []
    for i in range(righe):
        cognome, nome = caso.choice(COGNOMI), caso.choice(NOMI)
        if larghi:
            cognome = (cognome + " " + caso.choice(COGNOMI) * 5)[:50]
            nome = (nome + " " + caso.choice(NOMI) * 6)[:50]
            stipendio = caso.randint(100000, 120000) / 100
        else:
            stipendio = caso.randint(90000, 120000) / 100
        linee.append(f"{codice_della_riga(i, righe)}|{cognome}|{nome}|"
                     f"{stipendio:.2f}|{caso.randint(6, 9)}")
    provvisorio = percorso + ".tmp"
    with open(provvisorio, "w", encoding="ascii", newline="") as f:
        f.write("\n".join(linee))  # no line break after the last record
    os.replace(provvisorio, percorso)


# The registers measured: the largest one the program can hold (every code but
# 1, which insert adds, every field at its widest) and a scaling check.
REGISTRI = {"valid": (9999, True), "1000000": (1000000, False)}
# The registers whose peak memory is compared: about 1 KB and about 50 MB.
REGISTRI_MEMORIA = {"1 KB": (9, True), "50 MB": (520000, True)}


# ---- running one command ----

class Misura:
    def __init__(self, wall, user, sys_, rss_kib):
        self.wall = wall          # seconds
        self.user = user          # seconds
        self.sys = sys_           # seconds
        self.cpu = user + sys_
        self.rss_kib = rss_kib    # maximum resident set, KiB


MISURA = None     # bench/misura, which runs and measures every command
RISULTATO = None  # the file it writes its figures to


def esegui(argv, ingresso=b"", uscita=os.devnull, fino_a=None, errori_via=False):
    """Runs argv through misura with `ingresso` as its whole standard input (a
    pipe already closed at the writer's end) and standard output to `uscita`.
    Returns the Misura, the exit status and standard error (with
    `errori_via`, standard error goes to /dev/null and none is returned).
    With `fino_a` the wall time is the time until that text appeared on
    standard output."""
    r, w = os.pipe()
    os.write(w, ingresso)  # a script of a few lines fits in the pipe
    os.close(w)
    fd_out = os.open(uscita, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    fd_err = os.open(os.devnull if errori_via else
                     os.path.join(os.path.dirname(RISULTATO), "stderr.txt"),
                     os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o644)
    azioni = [(os.POSIX_SPAWN_DUP2, r, 0), (os.POSIX_SPAWN_DUP2, fd_out, 1),
              (os.POSIX_SPAWN_DUP2, fd_err, 2)]
    comando = [MISURA, RISULTATO] + (["--fino-a", fino_a] if fino_a else []) + ["--"] + argv
    pid = os.posix_spawn(MISURA, comando, os.environ, file_actions=azioni)
    _, stato, _ = os.wait4(pid, 0)
    os.lseek(fd_err, 0, os.SEEK_SET)
    errori = os.read(fd_err, 65536)
    for fd in (r, fd_out, fd_err):
        os.close(fd)
    if os.waitstatus_to_exitcode(stato) != 0:
        sys.exit(f"bench: misura failed: {errori.decode(errors='replace')}")
    with open(RISULTATO) as f:
        wall, al_testo, user, sys_, rss, esito = f.read().split()
    tempo = float(al_testo) if fino_a else float(wall)
    return Misura(tempo, float(user), float(sys_), int(rss)), int(esito), errori


def esegui_in_fila(comandi, ingresso=b"", uscita=os.devnull):
    """Commands one after the other (cp, then sync): wall and cpu times added
    up, the larger peak memory."""
    totale = Misura(0.0, 0.0, 0.0, 0)
    for argv in comandi:
        m, stato, errori = esegui(argv, ingresso, uscita)
        if stato != 0:
            sys.exit(f"bench: {' '.join(argv)} ended with status {stato}: {errori.decode()}")
        totale = Misura(totale.wall + m.wall, totale.user + m.user, totale.sys + m.sys,
                        max(totale.rss_kib, m.rss_kib))
    return totale


COPIA_INTERA = False  # on a shared volume the register is copied, not linked


def prepara(originale):
    """The folder as every timed run finds it: the register alone, as a hard
    link to the generated one (a copy of it on a shared volume, whose hard
    links are not to be relied on), and nothing waiting to be written to disk."""
    for nome in os.listdir("."):
        os.remove(nome)
    if COPIA_INTERA:
        shutil.copyfile(originale, REGISTRO)
    else:
        os.link(originale, REGISTRO)
    os.sync()


def impronta(percorso):
    with open(percorso, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# ---- the operations and their references ----

class Riferimento:
    def __init__(self, nome, comandi, rapporti):
        self.nome = nome
        self.comandi = comandi    # run in a row
        self.rapporti = rapporti  # "wall" and/or "cpu": the ratios printed


class Operazione:
    def __init__(self, nome, script, atteso, cambia, riferimenti, modifica_sed=None):
        self.nome = nome
        self.script = script
        self.atteso = atteso          # text the program must print
        self.cambia = cambia          # a changing operation
        self.riferimenti = riferimenti
        self.modifica_sed = modifica_sed  # name of the reference that makes the same file


def operazioni(copia_durevole):
    durevole = Riferimento("durable copy", [[copia_durevole, REGISTRO]], ["wall"])

    def sed(espressione):
        return Riferimento("sed -i", [["sed", "-i", espressione, REGISTRO]], ["wall"])

    nuovo = "Cognome\nNome\n1000\n7\n"
    return [
        Operazione("delete", "3\n2\n", "CANCELLATO Dipendente con codice 2", True,
                   [durevole, sed("/^2|/d")], "sed -i"),
        Operazione("update", f"2\n2\n{nuovo}", "AGGIORNATO Dipendente con codice 2", True,
                   [durevole, sed("s/^2|.*/2|Cognome|Nome|1000.00|7/")], "sed -i"),
        Operazione("insert", f"1\n1\n{nuovo}", "INSERITO Dipendente con codice 1", True,
                   [durevole, sed("/^0|/a 1|Cognome|Nome|1000.00|7")], "sed -i"),
        Operazione("view", "4\n9999\n", "TROVATO Dipendente con codice 9999", False,
                   [Riferimento("grep -m1", [["grep", "-m1", "^9999|", REGISTRO]], ["wall"])]),
        Operazione("listing", "5\n", "FINE DIPENDENTI IN AZIENDA", False,
                   [Riferimento("awk", [["awk", "-F|", AWK_ELENCO, REGISTRO]], ["wall", "cpu"])]),
    ]


# The display block of every record, as a user would print it without the program.
AWK_ELENCO = ('{printf "\\tCodice:\\t\\t%d\\n\\tCognome:\\t%s\\n\\tNome:\\t\\t%s\\n'
              '\\tStipendio:\\t%4.2f\\n\\tLivello:\\t%d\\n\\t-----------------------------'
              '----------------------------\\n", $1, $2, $3, $4, $5}')


def controlla_warm_up(op, programma, originale, righe):
    """One untimed run of everything, checking that the program does what is
    timed: its message, its exit status, and for a change the same bytes as
    the sed -i reference."""
    prepara(originale)
    m, stato, errori = esegui([programma], op.script.encode(), "uscita.txt")
    with open("uscita.txt", "rb") as f:
        testo = f.read()
    if stato != 0 or op.atteso.encode() not in testo or errori:
        sys.exit(f"bench: {op.nome}: the program did not do it (status {stato})")
    if op.nome == "listing" and testo.count(b"\tCodice:\t\t") != righe:
        sys.exit("bench: listing: not every record was shown")
    if op.cambia:
        if os.path.exists(APPOGGIO):
            sys.exit(f"bench: {op.nome}: scratch file left behind")
        dopo_programma = impronta(REGISTRO)
    for rif in op.riferimenti:
        prepara(originale)
        esegui_in_fila(rif.comandi)
        if rif.nome == op.modifica_sed and impronta(REGISTRO) != dopo_programma:
            sys.exit(f"bench: {op.nome}: the register differs from the one sed -i makes")


def alternati(giri, originale, corri_programma, riferimenti, uscita=os.devnull):
    """Rounds of the program (`corri_programma()` runs it once and gives its
    measure) and every reference, in alternating order, each on a fresh
    copy of `originale`; the references' output goes to `uscita`."""
    risultati = {"dipendenti": []}
    for rif in riferimenti:
        risultati[rif.nome] = []
    for giro in range(giri):
        passi = [None] + riferimenti
        if giro % 2 == 1:
            passi.reverse()
        for rif in passi:
            prepara(originale)
            if rif is None:
                risultati["dipendenti"].append(corri_programma())
            else:
                risultati[rif.nome].append(esegui_in_fila(rif.comandi, uscita=uscita))
    return risultati


def corsa(argv, ingresso=b"", uscita=os.devnull, nome=None):
    """A run of the program that must succeed: its measure."""
    m, stato, errori = esegui(argv, ingresso, uscita)
    if stato != 0:
        sys.exit(f"bench: {nome or argv[1]}: status {stato}: {errori.decode()}")
    return m


def misura_operazione(op, programma, originale, giri):
    """Rounds of the program and every reference, in alternating order."""
    return alternati(giri, originale,
                     lambda: corsa([programma], op.script.encode(), nome=op.nome),
                     op.riferimenti)


# ---- start-up ----

def misura_avvio(programma, giri):
    """A run that shows the menu and ends (its input is an empty pipe) against
    `true`, whole runs, in alternating order."""
    risultati = {"dipendenti": [], "true": []}
    vero = subprocess.run(["sh", "-c", "command -v true"], capture_output=True,
                          text=True).stdout.strip()
    vero = os.path.realpath(vero if vero.startswith("/") else "/bin/true")
    for giro in range(giri + 3):  # three rounds of warm-up first
        ordine = [("dipendenti", programma), ("true", vero)]
        if giro % 2 == 1:
            ordine.reverse()
        for nome, argv0 in ordine:
            m, stato, errori = esegui([argv0])
            if stato != 0:
                sys.exit(f"bench: {argv0} ended with status {stato}: {errori.decode()}")
            if giro >= 3:
                risultati[nome].append(m)
    return risultati


def misura_controllo(programma, originale, giri):
    """dipendenti --controlla against grep -c '|' on the same register, in
    alternating order; the check's findings go to /dev/null."""
    risultati = {"dipendenti": [], "grep": []}
    prepara(originale)
    for giro in range(giri + 1):  # a round of warm-up first
        ordine = [("dipendenti", [programma, "--controlla", REGISTRO]),
                  ("grep", [shutil.which("grep"), "-c", "|", REGISTRO])]
        if giro % 2 == 1:
            ordine.reverse()
        for nome, argv in ordine:
            m, stato, _ = esegui(argv, errori_via=True)
            if stato not in (0, 1):
                sys.exit(f"bench: {' '.join(argv)} ended with status {stato}")
            if giro >= 1:
                risultati[nome].append(m)
    return risultati


def picco(programma, originale, corse, stati=(0,)):
    """The largest peak memory of the runs `corse` (each its arguments and
    its input) on one register, each three times; a status outside `stati`
    ends the benchmark."""
    massimo = 0
    for argv, script in corse * 3:
        prepara(originale)
        m, stato, errori = esegui([programma] + argv, script.encode())
        if stato not in stati:
            sys.exit(f"bench: {' '.join(argv) or 'the menu'}: status {stato}: {errori.decode()}")
        massimo = max(massimo, m.rss_kib)
    return massimo


def picco_memoria(programma, originale):
    """The largest peak memory of a few deletes and views on one register."""
    return picco(programma, originale, [([], "3\n2\n"), ([], "4\n9999\n")])


# ---- the commands beside the menu ----

COMANDI = ("find", "export", "import")  # the names --only knows them by


def foglio_aggiornato(programma, originale, cartella):
    """A sheet that changes every record's salary (by 100.00, within the
    bounds), made from the program's own export of `originale`, and the
    register the import of it must give."""
    foglio = os.path.join(cartella, "aggiornato.csv")
    atteso = os.path.join(cartella, "aggiornato.txt")
    prepara(originale)
    m, stato, errori = esegui([programma, "--esporta"], uscita="esportato.csv")
    if stato != 0:
        sys.exit(f"bench: --esporta: status {stato}: {errori.decode()}")

    def altro(stipendio):
        return stipendio + 100 if stipendio < 1100 else stipendio - 100

    with open("esportato.csv", encoding="utf-8-sig", newline="") as f:
        righe = list(csv.reader(f, delimiter=";"))
    with open(foglio, "w", encoding="utf-8-sig", newline="") as f:
        scrittore = csv.writer(f, delimiter=";", lineterminator="\r\n")
        scrittore.writerow(righe[0])
        for campi in righe[1:]:
            campi[3] = f"{altro(float(campi[3].replace(',', '.'))):.2f}".replace(".", ",")
            scrittore.writerow(campi)
    with open(originale, encoding="ascii", newline="") as f:
        linee = f.read().split("\n")
    for i, linea in enumerate(linee):
        campi = linea.split("|")
        campi[3] = f"{altro(float(campi[3])):.2f}"
        linee[i] = "|".join(campi)
    with open(atteso, "w", encoding="ascii", newline="") as f:
        f.write("\n".join(linee))
    return foglio, atteso


def misura_comandi(programma, originale, righe, cartella, copia_durevole, scelte, giri):
    """--elenco and --esporta to a file against cat of the register to a
    file; --importa of a sheet that updates every record against the durable
    copy of the result. Each checked once untimed, then timed in pairs in
    alternating order. Returns rows (command, reference, measures) and the
    sheet, for the peak memory (None when the import was not chosen)."""
    foglio, atteso = (foglio_aggiornato(programma, originale, cartella) if "import" in scelte
                      else (None, None))
    gatto = Riferimento("cat > file", [[shutil.which("cat"), REGISTRO]], ["wall"])
    durevole = Riferimento("durable copy", [[copia_durevole, REGISTRO]], ["wall"])
    # Each: its arguments, how it is named, the end of what it must print, its reference.
    prove = {
        "find": ([programma, "--elenco"], "--elenco > file", f"{righe} dipendenti\n", gatto),
        "export": ([programma, "--esporta"], "--esporta > file", None, gatto),
        "import": ([programma, "--importa", foglio], "--importa FILE",
                   f"{foglio}: {righe} righe, 0 inseriti, {righe} aggiornati, 0 invariati\n",
                   durevole),
    }
    risultati = []
    for nome in COMANDI:
        if nome not in scelte:
            continue
        argv, etichetta, atteso_in_fondo, rif = prove[nome]
        avviso(f"bench: {argv[1]}, largest valid register")
        prepara(originale)
        m, stato, errori = esegui(argv, uscita="uscita.txt")
        with open("uscita.txt", "rb") as f:
            testo = f.read()
        if stato != 0 or errori or (atteso_in_fondo and
                                    not testo.endswith(atteso_in_fondo.encode())):
            sys.exit(f"bench: {argv[1]}: the program did not do it (status {stato})")
        if nome == "import" and impronta(REGISTRO) != impronta(atteso):
            sys.exit("bench: --importa: the register is not the one expected")
        if nome == "export" and testo.count(b"\r\n") != righe + 1:
            sys.exit("bench: --esporta: not every record was written")
        ris = alternati(giri, originale, lambda: corsa(argv, uscita="uscita.txt"), [rif],
                        uscita="uscita.txt")
        risultati.append((etichetta, rif.nome, ris["dipendenti"], ris[rif.nome]))
    return risultati, foglio


def picco_comandi(programma, originale, argv):
    """The largest peak memory of a few runs of a command on one register."""
    return picco(programma, originale, [(argv, "")], stati=(0, 1))


# ---- the report ----

def ms(secondi):
    return f"{secondi * 1000:.1f}" if secondi >= 0.01 else f"{secondi * 1000:.2f}"


def stampa_coppia(primo, programma, riferimento, prog, rif):
    """The program's row and its reference's, under `primo` (the first
    column), with the wall ratios of the pairs; returns their median."""
    valori = rapporti(prog, rif, "wall")
    print(f"| {primo} | {programma} | {ms(mediana([m.wall for m in prog]))} | "
          f"{ms(mediana([m.cpu for m in prog]))} | {max(m.rss_kib for m in prog)} | |")
    print(f"|  | {riferimento} | {ms(mediana([m.wall for m in rif]))} | "
          f"{ms(mediana([m.cpu for m in rif]))} | {max(m.rss_kib for m in rif)} | wall "
          f"{mediana(valori):.2f} ({' '.join(f'{v:.2f}' for v in valori)}) |")
    return mediana(valori)


def picco_buono(a, b):
    """Peak memory in KiB on the small and the large register: under 8 MiB,
    within 1 MiB of each other."""
    return abs(b - a) <= 1024 and max(a, b) < 8192


def mediana(valori):
    return statistics.median(valori)


def rapporti(programma, riferimento, metrica):
    return [getattr(p, metrica) / max(getattr(r, metrica), 1e-9)
            for p, r in zip(programma, riferimento)]


def descrivi_macchina(cartella):
    modello = ""
    try:
        with open("/proc/cpuinfo") as f:
            for linea in f:
                if linea.startswith("model name"):
                    modello = linea.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE", "-T", cartella],
                        capture_output=True, text=True).stdout.strip() or "?"
    compilatore = subprocess.run(["c++", "--version"], capture_output=True,
                                 text=True).stdout.splitlines()[:1]
    versioni = []
    for argv in (["sed", "--version"], ["grep", "--version"]):
        versioni.append(subprocess.run(argv, capture_output=True, text=True).stdout.split("\n")[0])
    awk = os.path.realpath("/usr/bin/awk") if os.path.exists("/usr/bin/awk") else "awk"
    return [
        f"- machine: {os.cpu_count()} cores, {modello or platform.machine()}",
        f"- file system of the register: {fs.split()[0] if fs else '?'}",
        f"- compiler: {compilatore[0] if compilatore else '?'}",
        f"- references: {'; '.join(versioni)}; awk is {os.path.basename(awk)}",
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--copia-durevole", required=True)
    parser.add_argument("--misura", required=True)
    parser.add_argument("--dir", required=True, help="work folder (on the disk to measure)")
    parser.add_argument("--rounds", type=int, default=9, help="timed pairs (at least 5)")
    parser.add_argument("--only", default="", help="comma-separated operations to run")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the processor every command runs on (default: the last one)")
    parser.add_argument("--condivisa", action="store_true",
                        help="--dir is on a mount of a shared volume: insert and delete on the "
                             "largest valid register against the durable copy only")
    args = parser.parse_args()
    if args.rounds < 5:
        parser.error("--rounds: at least 5 pairs")
    # One processor for every run: what is compared was measured on the same
    # core, with no migration in the middle of a run.
    cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})

    global MISURA, RISULTATO
    MISURA = os.path.abspath(args.misura)
    RISULTATO = os.path.join(os.path.abspath(args.dir), "misura.txt")
    programma = os.path.abspath(args.program)
    os.makedirs(args.dir, exist_ok=True)
    cartella = os.path.abspath(args.dir)
    lavoro = os.path.join(cartella, "lavoro")
    os.makedirs(lavoro, exist_ok=True)
    copia_durevole = os.path.abspath(args.copia_durevole)
    scelte = [op for op in operazioni(copia_durevole)
              if not args.only or op.nome in args.only.split(",")]
    if args.condivisa:
        return main_condivisa(args, programma, cartella, lavoro, scelte)

    originali = {}
    for nome, (righe, larghi) in list(REGISTRI.items()) + list(REGISTRI_MEMORIA.items()):
        percorso = os.path.join(cartella, f"registro-{righe}-{larghi}-v{VERSIONE_GENERATORE}.txt")
        if not os.path.exists(percorso):
            avviso(f"bench: generating the register '{nome}'")
            genera_registro(percorso, righe, larghi)
        originali[nome] = percorso

    os.chdir(lavoro)
    print("# dipendenti: benchmark\n")
    print(f"{time.strftime('%Y-%m-%d')}, {args.rounds} timed pairs after a warm-up, "
          f"every command on one processor.\n")
    print("\n".join(descrivi_macchina(lavoro)))

    obiettivi = []  # (goal, figure, limit)
    for nome_registro, (righe, _) in REGISTRI.items() if scelte else ():
        originale = originali[nome_registro]
        dimensione = os.path.getsize(originale)
        titolo = ("largest valid register" if nome_registro == "valid" else "scaling check")
        print(f"\n## {titolo}: {righe:,} lines ({dimensione / 1e6:.2f} MB)\n")
        print("| operation | command | wall ms | cpu ms | peak RSS KiB | program / command, "
              "median (pairs) |")
        print("| --- | --- | ---: | ---: | ---: | --- |")
        for op in scelte:
            avviso(f"bench: {op.nome}, {nome_registro}")
            controlla_warm_up(op, programma, originale, righe)
            ris = misura_operazione(op, programma, originale, args.rounds)
            prog = ris["dipendenti"]
            for nome, misure in ris.items():
                confronto = ""
                if nome != "dipendenti":
                    rif = next(r for r in op.riferimenti if r.nome == nome)
                    parti = []
                    for metrica in rif.rapporti:
                        valori = rapporti(prog, misure, metrica)
                        parti.append(f"{metrica} {mediana(valori):.2f} "
                                     f"({' '.join(f'{v:.2f}' for v in valori)})")
                        limite = None
                        if nome == "durable copy":
                            limite = 1.15 if nome_registro == "valid" else 1.3
                        elif nome == "grep -m1" and nome_registro == "valid":
                            limite = 1.0
                        if limite is not None:
                            obiettivi.append((f"{op.nome}, {titolo}: {metrica} / {nome}",
                                              mediana(valori), limite))
                    confronto = "; ".join(parti)
                print(f"| {op.nome if nome == 'dipendenti' else ''} | {nome} | "
                      f"{ms(mediana([m.wall for m in misure]))} | "
                      f"{ms(mediana([m.cpu for m in misure]))} | "
                      f"{max(m.rss_kib for m in misure)} | {confronto} |")

    avviso("bench: start-up")
    giri_avvio = max(40, 6 * args.rounds)
    avvio = misura_avvio(programma, giri_avvio)
    p, v = avvio["dipendenti"], avvio["true"]
    print(f"\n## A run that shows the menu and ends ({giri_avvio} pairs)\n")
    print("| command | wall ms (median) | interquartile range ms | peak RSS KiB |")
    print("| --- | ---: | ---: | ---: |")
    for nome, misure in (("dipendenti", p), ("true", v)):
        q = statistics.quantiles([m.wall for m in misure], n=4)
        print(f"| {nome} | {ms(mediana([m.wall for m in misure]))} | {ms(q[2] - q[0])} | "
              f"{max(m.rss_kib for m in misure)} |")
    obiettivi.append(("start-up: wall / true", mediana(rapporti(p, v, "wall")), 1.5))

    # The check where users are, the largest valid register (the goal), and
    # on the scaling register, where nearly every line is a finding.
    print("\n## The check of a register (--controlla), standard error to /dev/null\n")
    print("| register | command | wall ms | cpu ms | peak RSS KiB | program / grep, median (pairs) |")
    print("| --- | --- | ---: | ---: | ---: | --- |")
    for nome_registro, titolo in (("valid", "largest valid register"),
                                  ("1000000", "scaling check")):
        avviso(f"bench: the check of a register, {nome_registro}")
        controllo = misura_controllo(programma, originali[nome_registro], args.rounds)
        rapporto = stampa_coppia(f"{REGISTRI[nome_registro][0]:,} lines",
                                 "dipendenti --controlla", "grep -c '\\|'",
                                 controllo["dipendenti"], controllo["grep"])
        if nome_registro == "valid":
            obiettivi.append((f"check, {titolo}: wall / grep -c '|'", rapporto, 2.0))

    scelti = [c for c in COMANDI if not args.only or c in args.only.split(",")]
    foglio = None
    if scelti:
        righe_valide = REGISTRI["valid"][0]
        comandi, foglio = misura_comandi(programma, originali["valid"], righe_valide, cartella,
                                         copia_durevole, scelti,
                                         args.rounds)
        print(f"\n## The commands beside the menu, largest valid register "
              f"({righe_valide:,} lines)\n")
        print("FILE is a sheet that changes every record's salary.\n")
        print("| command | reference | wall ms | cpu ms | peak RSS KiB | program / reference, "
              "median (pairs) |")
        print("| --- | --- | ---: | ---: | ---: | --- |")
        for comando, nome_rif, prog, rif in comandi:
            rapporto = stampa_coppia(f"dipendenti {comando}", "", nome_rif, prog, rif)
            obiettivi.append((f"{comando}: wall / {nome_rif}", rapporto, 2.0))

    avviso("bench: peak memory")
    picchi = {nome: picco_memoria(programma, originali[nome]) for nome in REGISTRI_MEMORIA}
    print("\n## Peak memory of deletes and views\n")
    print("| register | size | peak RSS KiB |")
    print("| --- | ---: | ---: |")
    for nome in REGISTRI_MEMORIA:
        print(f"| {nome} | {os.path.getsize(originali[nome]) / 1e6:.3f} MB | {picchi[nome]} |")
    picchi_comandi = {}
    for argv, nome_cmd in ((["--elenco"], "find"), (["--esporta"], "export")):
        if nome_cmd in scelti:
            avviso(f"bench: peak memory, {argv[0]}")
            picchi_comandi[argv[0]] = {nome: picco_comandi(programma, originali[nome], argv)
                                       for nome in REGISTRI_MEMORIA}
    picco_importa = None
    if foglio is not None:
        avviso("bench: peak memory, --importa")
        picco_importa = picco_comandi(programma, originali["valid"], ["--importa", foglio])
    if picchi_comandi or picco_importa is not None:
        print("\n## Peak memory of the commands beside the menu\n")
        print("The 50 MB register repeats its codes: --esporta reads it whole, checking it, "
              "and refuses it.\n")
        print("| command | register | size | peak RSS KiB |")
        print("| --- | --- | ---: | ---: |")
        for comando, picchi_c in picchi_comandi.items():
            for nome in REGISTRI_MEMORIA:
                print(f"| {comando} | {nome} | {os.path.getsize(originali[nome]) / 1e6:.3f} MB | "
                      f"{picchi_c[nome]} |")
        if picco_importa is not None:
            print(f"| --importa FILE | valid | "
                  f"{os.path.getsize(originali['valid']) / 1e6:.3f} MB | {picco_importa} |")

    print("\n## Goals\n")
    print("| goal | figure | limit | met |")
    print("| --- | ---: | ---: | --- |")
    for nome, valore, limite in obiettivi:
        print(f"| {nome} | {valore:.2f} | <= {limite} | {'yes' if valore <= limite else 'NO'} |")
    for di, picchi_c in [("", picchi)] + [(f" of {c}", p) for c, p in picchi_comandi.items()]:
        a, b = picchi_c["1 KB"], picchi_c["50 MB"]
        print(f"| peak memory{di}, 1 KB and 50 MB registers | {a} / {b} KiB | under 8192, "
              f"within 1024 | {'yes' if picco_buono(a, b) else 'NO'} |")
    if picco_importa is not None:
        print(f"| peak memory of --importa, {REGISTRI['valid'][0]:,} rows | {picco_importa} KiB "
              f"| under 8192 | {'yes' if picco_importa < 8192 else 'NO'} |")


def main_condivisa(args, programma, cartella, lavoro, scelte):
    """The largest valid register on a mount of a shared volume: insert and
    delete against a durable copy made through the same mount."""
    global COPIA_INTERA
    COPIA_INTERA = True
    scelte = [op for op in scelte if op.nome in ("insert", "delete")]
    if not scelte:
        print("\n## Shared volume\n\nNot measured: the operations chosen are neither an insert "
              "nor a delete.")
        return
    righe, larghi = REGISTRI["valid"]
    originale = os.path.join(cartella, f"registro-{righe}-{larghi}-v{VERSIONE_GENERATORE}.txt")
    if not os.path.exists(originale):
        genera_registro(originale, righe, larghi)
    os.chdir(lavoro)
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", lavoro], capture_output=True,
                        text=True).stdout.strip() or "?"
    print(f"\n## Shared volume: {righe:,} lines ({os.path.getsize(originale) / 1e6:.2f} MB) "
          f"through a mount ({fs})\n")
    print("| operation | command | wall ms | cpu ms | program / durable copy, median (pairs) |")
    print("| --- | --- | ---: | ---: | --- |")
    obiettivi = []
    for op in scelte:
        op.riferimenti = [r for r in op.riferimenti if r.nome == "durable copy"]
        avviso(f"bench: {op.nome}, shared volume")
        controlla_warm_up(op, programma, originale, righe)
        ris = misura_operazione(op, programma, originale, args.rounds)
        prog, copia = ris["dipendenti"], ris["durable copy"]
        valori = rapporti(prog, copia, "wall")
        for nome, misure, confronto in (
                ("dipendenti", prog, ""),
                ("durable copy", copia,
                 f"wall {mediana(valori):.2f} ({' '.join(f'{v:.2f}' for v in valori)})")):
            print(f"| {op.nome if nome == 'dipendenti' else ''} | {nome} | "
                  f"{ms(mediana([m.wall for m in misure]))} | "
                  f"{ms(mediana([m.cpu for m in misure]))} | {confronto} |")
        obiettivi.append((f"{op.nome}, shared volume: wall / durable copy", mediana(valori), 1.5))
    print("\n| goal | figure | limit | met |")
    print("| --- | ---: | ---: | --- |")
    for nome, valore, limite in obiettivi:
        print(f"| {nome} | {valore:.2f} | <= {limite} | {'yes' if valore <= limite else 'NO'} |")


if __name__ == "__main__":
    main()
