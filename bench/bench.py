#!/usr/bin/env python3
"""The benchmark of dipendenti, started by bench/run (see docs/BENCHMARKS.md).

For each register size it runs every operation of the program as a whole
process fed through a pipe, alternating round by round with the commands a
user would pick instead, on the same register, and prints Markdown: the
medians, the ratios pair by pair, the peak memory and where each goal stands.
Progress goes to standard error.

Every timed run starts from the same state: dipendenti.txt is a fresh hard
link to the generated register (so the register's bytes are the same and are
in the page cache), nothing else is left in the folder, and sync(2) has just
run, so no dirty page of an earlier run is written back during this one.
Every command runs on one processor, through bench/misura, which forks,
executes and waits for it: wall time from fork to the end of wait4, cpu as
user + system time, peak memory as ru_maxrss.
"""

import argparse
import hashlib
import os
import platform
import random
import statistics
import subprocess
import sys
import time

REGISTRO = "dipendenti.txt"
APPOGGIO = "dipendenti_appo.txt"
COPIA = "copia.txt"
VERSIONE_GENERATORE = 1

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
    once each at 10,000 lines, about 100 times each at 1,000,000."""
    if i == righe - 1:
        return 9999
    if i < 2:
        return 2 * i
    return 3 + (i - 2) * 9996 // (righe - 3)


def genera_registro(percorso, righe):
    caso = random.Random(righe)
    linee = []
    for i in range(righe):
        stipendio = caso.randint(90000, 120000) / 100
        linee.append(f"{codice_della_riga(i, righe)}|{caso.choice(COGNOMI)}|{caso.choice(NOMI)}|"
                     f"{stipendio:.2f}|{caso.randint(6, 9)}")
    provvisorio = percorso + ".tmp"
    with open(provvisorio, "w", encoding="ascii", newline="") as f:
        f.write("\n".join(linee))  # no line break after the last record
    os.replace(provvisorio, percorso)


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


def esegui(argv, ingresso=b"", uscita=os.devnull, fino_a=None):
    """Runs argv through misura with `ingresso` as its whole standard input (a
    pipe already closed at the writer's end) and standard output to `uscita`.
    Returns the Misura, the exit status and standard error. With `fino_a` the
    wall time is the time until that text appeared on standard output."""
    r, w = os.pipe()
    os.write(w, ingresso)  # a script of a few lines fits in the pipe
    os.close(w)
    fd_out = os.open(uscita, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    fd_err = os.open(os.path.join(os.path.dirname(RISULTATO), "stderr.txt"),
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


def prepara(originale):
    """The folder as every timed run finds it: the register alone, as a hard
    link to the generated one, and nothing waiting to be written to disk."""
    for nome in os.listdir("."):
        os.remove(nome)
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


def operazioni():
    cp = Riferimento("cp", [["cp", REGISTRO, COPIA]], ["cpu", "wall"])
    cp_sync = Riferimento("cp + sync", [["cp", REGISTRO, COPIA], ["sync", COPIA]], ["wall"])

    def sed(espressione):
        return Riferimento("sed -i", [["sed", "-i", espressione, REGISTRO]], ["wall", "cpu"])

    nuovo = "Cognome\nNome\n1000\n7\n"
    return [
        Operazione("delete", "3\n2\n", "CANCELLATO Dipendente con codice 2", True,
                   [cp, cp_sync, sed("/^2|/d")], "sed -i"),
        Operazione("update", f"2\n2\n{nuovo}", "AGGIORNATO Dipendente con codice 2", True,
                   [cp, cp_sync, sed("s/^2|.*/2|Cognome|Nome|1000.00|7/")], "sed -i"),
        Operazione("insert", f"1\n1\n{nuovo}", "INSERITO Dipendente con codice 1", True,
                   [cp, cp_sync, sed("/^0|/a 1|Cognome|Nome|1000.00|7")], "sed -i"),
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


def misura_operazione(op, programma, originale, giri):
    """Rounds of the program and every reference, in alternating order."""
    risultati = {"dipendenti": []}
    for rif in op.riferimenti:
        risultati[rif.nome] = []
    for giro in range(giri):
        passi = [None] + op.riferimenti
        if giro % 2 == 1:
            passi.reverse()
        for rif in passi:
            prepara(originale)
            if rif is None:
                m, stato, errori = esegui([programma], op.script.encode())
                if stato != 0:
                    sys.exit(f"bench: {op.nome}: status {stato}: {errori.decode()}")
                risultati["dipendenti"].append(m)
            else:
                risultati[rif.nome].append(esegui_in_fila(rif.comandi))
    return risultati


# ---- start-up ----

def tempo_al_prompt(argv):
    """Seconds from the start until the prompt has appeared on the process's
    standard output; standard input is an empty pipe, so the program ends
    right after it."""
    m, stato, errori = esegui(argv, fino_a="Scelta: ")
    if m.wall < 0 or stato != 0:
        sys.exit(f"bench: {argv[0]} printed no prompt (status {stato}): {errori.decode()}")
    return m


def misura_avvio(programma, solo_menu, giri):
    risultati = {"dipendenti": [], "solo-menu": []}
    for _ in range(3):  # warm-up
        tempo_al_prompt([programma])
        tempo_al_prompt([solo_menu])
    for giro in range(giri):
        ordine = [("dipendenti", programma), ("solo-menu", solo_menu)]
        if giro % 2 == 1:
            ordine.reverse()
        for nome, argv0 in ordine:
            risultati[nome].append(tempo_al_prompt([argv0]))
    return risultati


# ---- the report ----

def ms(secondi):
    return f"{secondi * 1000:.1f}" if secondi >= 0.01 else f"{secondi * 1000:.2f}"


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
    for argv in (["cp", "--version"], ["sed", "--version"], ["grep", "--version"]):
        versioni.append(subprocess.run(argv, capture_output=True, text=True).stdout.split("\n")[0])
    awk = os.path.realpath("/usr/bin/awk") if os.path.exists("/usr/bin/awk") else "awk"
    return [
        f"- machine: {os.cpu_count()} cores, {modello or platform.machine()}; "
        f"Linux {platform.release()}",
        f"- file system of the register: {fs} ({cartella})",
        f"- compiler: {compilatore[0] if compilatore else '?'}",
        f"- references: {'; '.join(versioni)}; awk is {os.path.basename(awk)}",
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--solo-menu", required=True)
    parser.add_argument("--misura", required=True)
    parser.add_argument("--dir", required=True, help="work folder (on the disk to measure)")
    parser.add_argument("--rounds", type=int, default=9, help="timed pairs (at least 5)")
    parser.add_argument("--sizes", default="10000,1000000")
    parser.add_argument("--only", default="", help="comma-separated operations to run")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the processor every command runs on (default: the last one)")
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
    solo_menu = os.path.abspath(args.solo_menu)
    os.makedirs(args.dir, exist_ok=True)
    cartella = os.path.abspath(args.dir)
    lavoro = os.path.join(cartella, "lavoro")
    os.makedirs(lavoro, exist_ok=True)
    taglie = [int(t) for t in args.sizes.split(",")]
    scelte = [op for op in operazioni() if not args.only or op.nome in args.only.split(",")]

    originali = {}
    for righe in taglie:
        percorso = os.path.join(cartella, f"registro-{righe}-v{VERSIONE_GENERATORE}.txt")
        if not os.path.exists(percorso):
            avviso(f"bench: generating {righe} lines")
            genera_registro(percorso, righe)
        originali[righe] = percorso

    os.chdir(lavoro)
    print("# dipendenti: benchmark\n")
    print(f"{time.strftime('%Y-%m-%d %H:%M')}, {args.rounds} timed pairs after a warm-up, "
          f"every command on processor {cpu}.\n")
    print("\n".join(descrivi_macchina(lavoro)))

    picchi = {}  # (operation, lines) -> peak KiB of the program
    obiettivi = []
    for righe in taglie:
        originale = originali[righe]
        dimensione = os.path.getsize(originale)
        print(f"\n## {righe:,} lines ({dimensione / 1e6:.1f} MB)\n")
        print("| operation | command | wall ms | cpu ms | user ms | sys ms | peak RSS KiB |")
        print("| --- | --- | ---: | ---: | ---: | ---: | ---: |")
        tabella_rapporti = []
        tabella_memoria = []
        for op in scelte:
            avviso(f"bench: {op.nome}, {righe} lines")
            controlla_warm_up(op, programma, originale, righe)
            ris = misura_operazione(op, programma, originale, args.rounds)
            prog = ris["dipendenti"]
            picchi[(op.nome, righe)] = max(m.rss_kib for m in prog)
            for nome, misure in ris.items():
                tabella_memoria.append((op.nome, nome, [m.rss_kib for m in misure]))
            for nome, misure in ris.items():
                print(f"| {op.nome if nome == 'dipendenti' else ''} | {nome} | "
                      f"{ms(mediana([m.wall for m in misure]))} | "
                      f"{ms(mediana([m.cpu for m in misure]))} | "
                      f"{ms(mediana([m.user for m in misure]))} | "
                      f"{ms(mediana([m.sys for m in misure]))} | "
                      f"{max(m.rss_kib for m in misure)} |")
            for rif in op.riferimenti:
                for metrica in rif.rapporti:
                    valori = rapporti(prog, ris[rif.nome], metrica)
                    tabella_rapporti.append((op, rif.nome, metrica, valori))
                    if righe == max(taglie):
                        obiettivi.append((op, rif.nome, metrica, mediana(valori)))
        print("\nPeak memory (maximum resident set, KiB) of every run, in the order run:\n")
        print("| operation | command | runs |")
        print("| --- | --- | --- |")
        for nome_op, nome, valori in tabella_memoria:
            print(f"| {nome_op} | {nome} | {' '.join(str(v) for v in valori)} |")
        print("\nRatios, program / reference, median and pair by pair:\n")
        print("| operation | ratio | median | pairs |")
        print("| --- | --- | ---: | --- |")
        for op, nome, metrica, valori in tabella_rapporti:
            print(f"| {op.nome} | {metrica} / {nome} {metrica} | {mediana(valori):.2f} | "
                  f"{' '.join(f'{v:.2f}' for v in valori)} |")

    avviso("bench: start-up")
    giri_avvio = max(40, 6 * args.rounds)
    avvio = misura_avvio(programma, solo_menu, giri_avvio)
    p, s = avvio["dipendenti"], avvio["solo-menu"]
    differenze = [a.wall - b.wall for a, b in zip(p, s)]
    quartili = statistics.quantiles([m.wall for m in s], n=4)
    spread = quartili[2] - quartili[0]
    print(f"\n## Start to the first prompt ({giri_avvio} pairs)\n")
    print("| command | to prompt ms (median) | interquartile range ms | cpu ms | peak RSS KiB |")
    print("| --- | ---: | ---: | ---: | ---: |")
    for nome, misure in (("dipendenti", p), ("solo-menu (prints the menu only)", s)):
        q = statistics.quantiles([m.wall for m in misure], n=4)
        print(f"| {nome} | {ms(mediana([m.wall for m in misure]))} | {ms(q[2] - q[0])} | "
              f"{ms(mediana([m.cpu for m in misure]))} | {max(m.rss_kib for m in misure)} |")
    print(f"\nMedian of the pair-by-pair differences: {mediana(differenze) * 1e6:+.0f} us; "
          f"median ratio {mediana(rapporti(p, s, 'wall')):.2f}.")

    # ---- goals ----
    grande, piccola = max(taglie), min(taglie)
    print(f"\n## Goals ({grande:,} lines)\n")
    print("| goal | figure | limit | met |")
    print("| --- | ---: | ---: | --- |")
    limiti = {("cp", "cpu"): ("<=", 2.0), ("cp + sync", "wall"): ("<=", 1.3),
              ("sed -i", "wall"): ("<", 1.0), ("grep -m1", "wall"): ("<=", 1.5)}
    for op, nome, metrica, valore in obiettivi:
        if (nome, metrica) not in limiti:
            continue
        segno, limite = limiti[(nome, metrica)]
        ok = valore <= limite if segno == "<=" else valore < limite
        print(f"| {op.nome}: {metrica} / {nome} {metrica} | {valore:.2f} | {segno} {limite} | "
              f"{'yes' if ok else 'NO'} |")
    if piccola != grande:
        for op in scelte:
            a, b = picchi[(op.nome, piccola)], picchi[(op.nome, grande)]
            ok = abs(b - a) <= 1024 and max(a, b) < 8192
            print(f"| {op.nome}: peak RSS at {piccola:,} and {grande:,} lines | {a} / {b} KiB | "
                  f"differ <= 1024, < 8192 | {'yes' if ok else 'NO'} |")
    ok = abs(mediana(differenze)) <= spread
    print(f"| start-up: median difference to solo-menu | {mediana(differenze) * 1e6:+.0f} us | "
          f"within the reference's own spread ({spread * 1e6:.0f} us) | {'yes' if ok else 'NO'} |")


if __name__ == "__main__":
    main()
