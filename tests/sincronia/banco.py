#!/usr/bin/env python3
"""Two computers sharing one data folder through Syncthing, on one machine.

banco.py <zunvela_lado_sincronia> [escenario ...]

Two Syncthing instances, each with its own home, talk over loopback only (no discovery, relays, NAT or
reports). Each side's program is zunvela_lado_sincronia in a UTS namespace of its own (host names equipo-a
and equipo-b), so that the store sees two computers. After each scenario the engines are let go idle, each
side opens the vault once more, they go idle again, and the bed judges: no change the store confirmed is
lost, every user created on either side logs in on both, the shared entry changed on both sides keeps the
newer password and the other in its history, no conflict copy is left unmerged.

Exit 77 (skipped) without syncthing or unshare, 1 there under ZUNVELA_SIN_OMITIR=1 (CI).
"""

import copy
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import xml.etree.ElementTree as ET

CARPETA = "zunvela"
ESPERA_CALMA_S = 90


def omitir(motivo):
    if os.environ.get("ZUNVELA_SIN_OMITIR") == "1":
        print(f"no se puede omitir (ZUNVELA_SIN_OMITIR=1): {motivo}", file=sys.stderr)
        sys.exit(1)
    print(f"omitida: {motivo}", file=sys.stderr)
    sys.exit(77)


def puerto_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Motor:
    """One Syncthing instance and the data folder it shares."""

    def __init__(self, nombre, raiz):
        self.nombre = nombre
        self.home = os.path.join(raiz, nombre, "syncthing")
        self.datos = os.path.join(raiz, nombre, "datos")
        os.makedirs(self.datos)
        # The folder marker, so that Syncthing never takes a missing folder for an empty one.
        os.makedirs(os.path.join(self.datos, ".stfolder"))
        subprocess.run(["syncthing", "generate", "--home=" + self.home, "--no-default-folder"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.id = subprocess.run(["syncthing", "serve", "--home=" + self.home, "--device-id"], check=True,
                                 capture_output=True, text=True).stdout.strip()
        self.gui = puerto_libre()
        self.escucha = puerto_libre()
        self.proceso = None

    def configurar(self, otro):
        ruta = os.path.join(self.home, "config.xml")
        arbol = ET.parse(ruta)
        raiz = arbol.getroot()
        gui = raiz.find("gui")
        gui.find("address").text = f"127.0.0.1:{self.gui}"
        self.clave_api = gui.find("apikey").text
        opciones = raiz.find("options")
        for campo, valor in {
            "listenAddress": f"tcp://127.0.0.1:{self.escucha}",
            "globalAnnounceEnabled": "false",
            "localAnnounceEnabled": "false",
            "relaysEnabled": "false",
            "natEnabled": "false",
            "startBrowser": "false",
            "urAccepted": "-1",
            "crashReportingEnabled": "false",
            "autoUpgradeIntervalH": "0",
            "setLowPriority": "false",
        }.items():
            opciones.find(campo).text = valor
        # From the instance's own defaults: a folder written by hand lacks what the defaults give (conflict
        # copies at all among them: a missing maxConflicts is none, and a conflict then drops one side).
        defectos = raiz.find("defaults")
        dispositivo = copy.deepcopy(defectos.find("device"))
        dispositivo.set("id", otro.id)
        dispositivo.set("name", otro.nombre)
        dispositivo.find("address").text = f"tcp://127.0.0.1:{otro.escucha}"
        raiz.append(dispositivo)
        carpeta = copy.deepcopy(defectos.find("folder"))
        for campo, valor in {"id": CARPETA, "label": CARPETA, "path": self.datos, "type": "sendreceive",
                             "rescanIntervalS": "5", "fsWatcherEnabled": "true", "fsWatcherDelayS": "1"}.items():
            carpeta.set(campo, valor)
        ET.SubElement(carpeta, "device", id=otro.id, introducedBy="")
        raiz.append(carpeta)
        arbol.write(ruta)

    def arrancar(self, registro):
        entorno = dict(os.environ, STNOUPGRADE="1", STNORESTART="1")
        self.proceso = subprocess.Popen(
            ["syncthing", "serve", "--home=" + self.home, "--no-browser", "--no-restart",
             "--logfile=" + registro],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=entorno, start_new_session=True)

    def rest(self, ruta, metodo="GET"):
        peticion = urllib.request.Request(f"http://127.0.0.1:{self.gui}{ruta}", method=metodo,
                                          headers={"X-API-Key": self.clave_api})
        with urllib.request.urlopen(peticion, timeout=10) as r:
            cuerpo = r.read()
        return json.loads(cuerpo) if cuerpo.strip() else None

    def parar(self):
        if not self.proceso or self.proceso.poll() is not None:
            return
        try:
            self.rest("/rest/system/shutdown", "POST")
            self.proceso.wait(timeout=15)
        except Exception:
            # Its own process id only: other helpers' engines on this machine are not ours to stop.
            self.proceso.kill()
            self.proceso.wait()

    def quieto(self, otro):
        estado = self.rest(f"/rest/db/status?folder={CARPETA}")
        completo = self.rest(f"/rest/db/completion?folder={CARPETA}&device={otro.id}")
        return (estado["state"] == "idle" and estado["needTotalItems"] == 0 and completo["completion"] == 100
                and completo["needItems"] == 0 and completo["needDeletes"] == 0,
                (estado["globalFiles"], estado["globalBytes"], estado["inSyncFiles"], estado["localBytes"]))


def esperar(condicion, limite, que):
    fin = time.monotonic() + limite
    while time.monotonic() < fin:
        try:
            if condicion():
                return
        except OSError:
            pass
        time.sleep(0.5)
    raise RuntimeError(f"sin {que} en {limite} s")


def en_calma(a, b):
    """Both engines idle with nothing to pull and the same view of the folder, across a watcher delay."""
    seguidas = [0, None]

    def calma():
        qa, va = a.quieto(b)
        qb, vb = b.quieto(a)
        estable = qa and qb and va[:2] == vb[:2] and (va, vb) == seguidas[1]
        seguidas[0] = seguidas[0] + 1 if estable else 0
        seguidas[1] = (va, vb)
        return seguidas[0] >= 4

    esperar(calma, ESPERA_CALMA_S, "calma de los motores")


class Lado:
    """One computer's program: a run of zunvela_lado_sincronia in the side's own UTS namespace."""

    def __init__(self, programa, motor, equipo):
        self.programa = programa
        self.motor = motor
        self.equipo = equipo

    def lanzar(self, *argumentos):
        orden = ["unshare", "--uts", "sh", "-c", 'hostname "$0" && exec "$@"', self.equipo, self.programa,
                 self.motor.datos, *argumentos]
        proceso = subprocess.Popen(orden, stdout=subprocess.PIPE, text=True, start_new_session=True)
        lineas = []

        def leer():
            for linea in proceso.stdout:
                lineas.append((time.time(), linea.rstrip("\n")))

        hilo = threading.Thread(target=leer, daemon=True)
        hilo.start()
        return proceso, hilo, lineas

    def correr(self, *argumentos):
        proceso, hilo, lineas = self.lanzar(*argumentos)
        proceso.wait(timeout=120)
        hilo.join()
        return [l for _, l in lineas]


def a_la_vez(*trabajos):
    """Starts every (side, arguments) together; the acknowledged lines of each, with their times."""
    corriendo = [lado.lanzar(*args) for lado, args in trabajos]
    r = []
    for proceso, hilo, lineas in corriendo:
        proceso.wait(timeout=180)
        hilo.join()
        r.append(lineas)
    return r


def leer_estado(lineas):
    estado = {"entradas": {}, "historial": {}, "entra": {}, "copias": [], "creadas": set()}
    for l in lineas:
        partes = l.split(" ", 2)
        if partes[0] == "entrada":
            estado["entradas"][partes[1]] = partes[2] if len(partes) > 2 else ""
        elif partes[0] == "historial":
            estado["historial"].setdefault(partes[1], []).append(partes[2] if len(partes) > 2 else "")
        elif partes[0] == "entra":
            estado["entra"][partes[1]] = partes[2] == "si"
        elif partes[0] == "creada":
            estado["creadas"].add(l.split(" ", 1)[1])
        elif partes[0] == "copia":
            estado["copias"].append(l.split(" ", 1)[1])
    return estado


class Banco:
    def __init__(self, programa, raiz):
        self.raiz = raiz
        self.a = Motor("equipo-a", raiz)
        self.b = Motor("equipo-b", raiz)
        self.a.configurar(self.b)
        self.b.configurar(self.a)
        self.lado_a = Lado(programa, self.a, "equipo-a")
        self.lado_b = Lado(programa, self.b, "equipo-b")
        self.usuarios = [("ana", "Clave-de-Ana-2024")]
        self.eliminados = []

    def arrancar(self):
        for m in (self.a, self.b):
            m.arrancar(os.path.join(self.raiz, m.nombre, "syncthing.log"))
        esperar(lambda: self.a.rest("/rest/system/ping") and self.b.rest("/rest/system/ping"), 60,
                "respuesta de los motores")
        esperar(lambda: self.a.rest("/rest/system/connections")["connections"][self.b.id]["connected"], 60,
                "conexión entre los motores")
        if self.lado_a.correr("crear") != ["creada"]:
            raise RuntimeError("no se pudo crear la bóveda")
        esperar(lambda: os.path.exists(os.path.join(self.b.datos, "boveda.enc")), 60, "la bóveda en el otro equipo")
        en_calma(self.a, self.b)

    def parar(self):
        for m in (self.a, self.b):
            m.parar()

    def juzgar(self, nombre, acuses, inicio):
        """What the two runs confirmed against what both sides hold now."""
        for l in acuses:
            for _, linea in l:
                if linea.startswith("usuario "):
                    _, u, p = linea.split(" ")
                    self.usuarios.append((u, p))
                elif linea.startswith("sin_usuario "):
                    u = linea.split(" ")[1]
                    self.eliminados += [x for x in self.usuarios if x[0] == u]
                    self.usuarios = [x for x in self.usuarios if x[0] != u]
        en_calma(self.a, self.b)
        for lado in (self.lado_a, self.lado_b):
            lado.correr("comprobar")
        en_calma(self.a, self.b)
        credenciales = [x for u in self.usuarios + self.eliminados for x in u]
        estados = [leer_estado(lado.correr("comprobar", *credenciales)) for lado in (self.lado_a, self.lado_b)]

        confirmados = perdidos = 0
        faltas = []
        rechazados = []
        tardanzas = []
        sin_evento = []
        comunes = []
        for lineas in acuses:
            for t, linea in lineas:
                partes = linea.split(" ")
                if partes[0] == "fallo":
                    rechazados.append(linea)
                if partes[0] == "tardo":
                    tardanzas.append(int(partes[1]))
                if partes[0] not in ("nueva", "clave", "comun", "usuario", "sin_usuario"):
                    continue
                confirmados += 1
                perdido = False
                for e in estados:
                    if partes[0] == "nueva":
                        perdido |= partes[1] not in e["entradas"]
                    elif partes[0] == "clave":
                        perdido |= e["entradas"].get(partes[1]) != partes[2]
                    elif partes[0] == "comun":
                        perdido |= (e["entradas"].get("Comun") != partes[1]
                                    and partes[1] not in e["historial"].get("Comun", []))
                    elif partes[0] == "usuario":
                        perdido |= not e["entra"].get(partes[1], False)
                    else:
                        # A deleted user who still logs in came back.
                        perdido |= e["entra"].get(partes[1], True)
                if partes[0] == "comun":
                    comunes.append((t, partes[1]))
                if partes[0] == "nueva":
                    sin_evento += [f"equipo-{lado}: {partes[1]}" for lado, e in zip("ab", estados)
                                   if partes[1] not in e["creadas"]]
                if perdido:
                    perdidos += 1
                    faltas.append(linea)
        # The newer of the shared entry's passwords, when the two are a store's second or more apart.
        comunes.sort()
        if len(comunes) >= 2 and comunes[-1][0] - comunes[-2][0] >= 2:
            for e in estados:
                if e["entradas"].get("Comun") != comunes[-1][1]:
                    faltas.append(f"la contraseña más nueva de Comun no ganó: {e['entradas'].get('Comun')}")
        for u, _ in self.usuarios:
            for lado, e in zip("ab", estados):
                if not e["entra"].get(u, False):
                    faltas.append(f"{u} no entra en equipo-{lado}")
        copias_datos = sorted({c for e in estados for c in e["copias"] if not c.startswith("actividad/")})
        copias_registro = sorted({c for e in estados for c in e["copias"] if c.startswith("actividad/")})
        faltas += [f"copia sin unir: {c}" for c in copias_datos]
        if estados[0]["entradas"] != estados[1]["entradas"]:
            faltas.append("los dos equipos no ven las mismas entradas")
        return {
            "escenario": nombre,
            "confirmados": confirmados,
            "perdidos": perdidos,
            "faltas": faltas,
            # Changes the store refused (and said so): not lost, but a sign of a wait or a lock gone wrong.
            "rechazados": rechazados,
            # The longest change, and how many took over 2 s: a wait for a lock the other computer wrote.
            "max_ms": max(tardanzas, default=0),
            "lentos": sum(1 for t in tardanzas if t > 2000),
            "copias_registro": copias_registro,
            "sin_evento": sin_evento,
            "segundos": round(time.monotonic() - inicio, 1),
        }

    def cambios(self, lado, nombre, **plan):
        return lado, ("cambios", f"marca={nombre}", *(f"{k}={v}" for k, v in plan.items()))

    def a_la_vez(self, nombre, n, pausa, azar, semilla):
        inicio = time.monotonic()
        # The shared entry changed early on one side and late on the other: the later must win.
        acuses = a_la_vez(self.cambios(self.lado_a, nombre + "A", n=n, pausa=pausa, azar=azar, semilla=semilla),
                          self.cambios(self.lado_b, nombre + "B", n=n, pausa=pausa, azar=azar, semilla=semilla + 1,
                                       comun=n - 2))
        return self.juzgar(nombre, acuses, inicio)

    def por_turnos(self, nombre, n):
        inicio = time.monotonic()
        acuses = a_la_vez(self.cambios(self.lado_a, nombre + "A", n=n, pausa=1000),
                          self.cambios(self.lado_b, nombre + "B", n=n, pausa=1000, espera=500, comun=n - 2))
        return self.juzgar(nombre, acuses, inicio)

    def desconectado(self, nombre, n):
        inicio = time.monotonic()
        # A user both sides know, whom the connected side deletes while the other is away.
        previo = self.lado_a.correr("cambios", "marca=previo", "n=1", "crea=eva")
        if not any(l.startswith("usuario eva ") for l in previo):
            raise RuntimeError("no se pudo crear a eva: " + "; ".join(previo))
        self.usuarios.append(("eva", "Clave-de-eva-1"))
        en_calma(self.a, self.b)
        self.b.rest(f"/rest/system/pause?device={self.a.id}", "POST")
        esperar(lambda: not self.a.rest("/rest/system/connections")["connections"][self.b.id]["connected"], 30,
                "la desconexión")
        acuses = a_la_vez(self.cambios(self.lado_a, nombre + "A", n=n, pausa=300, elimina="eva"),
                          self.cambios(self.lado_b, nombre + "B", n=n, pausa=300, semilla=2, crea="dani",
                                       comun=n - 2))
        self.b.rest(f"/rest/system/resume?device={self.a.id}", "POST")
        esperar(lambda: self.a.rest("/rest/system/connections")["connections"][self.b.id]["connected"], 60,
                "la reconexión")
        return self.juzgar(nombre, acuses, inicio)


def main():
    if len(sys.argv) < 2:
        print("uso: banco.py <zunvela_lado_sincronia> [escenario ...]", file=sys.stderr)
        return 2
    for herramienta in ("syncthing", "unshare"):
        if not shutil.which(herramienta):
            omitir(f"sin {herramienta} no se prueba la carpeta sincronizada")
    if subprocess.run(["unshare", "--uts", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        omitir("unshare --uts necesita ser root: no se prueba la carpeta sincronizada")
    programa = os.path.abspath(sys.argv[1])
    elegidos = set(sys.argv[2:])
    raiz = tempfile.mkdtemp(prefix="zunvela-sincronia-")
    banco = Banco(programa, raiz)
    resultados = []
    try:
        banco.arrancar()
        escenarios = [
            ("juntos", lambda: banco.a_la_vez("juntos", 20, 300, 0, 7)),
            ("pausas", lambda: banco.a_la_vez("pausas", 6, 0, 6000, 11)),
            ("turnos", lambda: banco.por_turnos("turnos", 6)),
            ("desconectado", lambda: banco.desconectado("desconectado", 10)),
        ]
        for nombre, correr in escenarios:
            if not elegidos or nombre in elegidos:
                resultados.append(correr())
                print(json.dumps(resultados[-1], ensure_ascii=False), flush=True)
    finally:
        banco.parar()
    fallo = False
    print(f"\n{'escenario':<14}{'confirmados':>12}{'perdidos':>10}{'rechazados':>11}{'lentos':>7}{'máx ms':>8}"
          f"{'s':>7}  faltas")
    for r in resultados:
        print(f"{r['escenario']:<14}{r['confirmados']:>12}{r['perdidos']:>10}{len(r['rechazados']):>11}"
              f"{r['lentos']:>7}{r['max_ms']:>8}{r['segundos']:>7}  {'; '.join(r['faltas']) or '-'}")
        for linea in r["rechazados"]:
            print(f"    rechazado: {linea}")
        fallo |= bool(r["faltas"]) or r["perdidos"] > 0
    # The record: no conflict copy of it left, and each side's record holds both sides' events.
    for falta, clave in (("copias del registro", "copias_registro"), ("registro incompleto", "sin_evento")):
        visto = sorted({c for r in resultados for c in r[clave]})
        if visto:
            print(f"\nFALLO ({falta}): {len(visto)}: " + ", ".join(visto[:5]) + (" …" if len(visto) > 5 else ""))
            fallo = True
    if fallo:
        print(f"\nlos datos quedan en {raiz}", file=sys.stderr)
        return 1
    shutil.rmtree(raiz, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
