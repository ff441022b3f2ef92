#!/usr/bin/python3
"""recorrido.py PROGRAMA: walks the program as a screen reader user does, over the accessibility bus.

Run by bus_accesible.sh, which gives it a private session bus with the AT-SPI registry and an X server. It
creates a vault on the setup screen, locks it, mistypes the master password once, logs in, opens two
dialogs, makes an entry and copies its password. On every screen and dialog Tab goes round the whole of it: the walk must come back to where it
started without visiting any widget twice (a list or table whose cells take the Tab key is a trap), and every
widget the focus reaches must have a name. The main window must be a frame, the master password's text must
never reach the bus, and each notice must arrive as a notification shown.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402
import pyatspi  # noqa: E402

MAESTRA = "maestradeprueba2024"
TAB = 0xFF09
RETURN = 0xFF0D
ESCAPE = 0xFF1B
BORRAR = 0xFF08
# A cell or an item has the focus on behalf of its list or table.
DENTRO = {"table cell", "list item", "tree item"}

fallos = []
sucesos = []  # (type, role, name, detail1)
foco = {"objeto": None, "cambios": 0}


def fallo(texto):
    fallos.append(texto)
    print("FALLO: " + texto, file=sys.stderr, flush=True)


def rol(a):
    try:
        return a.getRoleName()
    except Exception:
        return ""


def nombre(a):
    try:
        return a.name or ""
    except Exception:
        return ""


def al_suceso(e):
    sucesos.append((e.type, rol(e.source), nombre(e.source), e.detail1))
    if e.type.startswith("object:state-changed:focused") and e.detail1:
        foco["objeto"] = e.source
        foco["cambios"] += 1


def bombear(segundos):
    contexto = GLib.MainContext.default()
    fin = time.monotonic() + segundos
    while True:
        while contexto.pending():
            contexto.iteration(False)
        if time.monotonic() >= fin:
            return
        time.sleep(0.01)


def esperar(condicion, segundos=15.0):
    fin = time.monotonic() + segundos
    while time.monotonic() < fin:
        bombear(0.05)
        if condicion():
            return True
    return False


def tecla(simbolo):
    Atspi.generate_keyboard_event(simbolo, None, Atspi.KeySynthType.SYM)


def escribir(texto):
    # The keys go through the X server, a focus asked for over the bus could overtake them: time to land.
    Atspi.generate_keyboard_event(0, texto, Atspi.KeySynthType.STRING)
    bombear(0.8)


def buscar(raiz, cond):
    try:
        return pyatspi.findDescendant(raiz, cond, True)
    except Exception:
        return None


def por_nombre(raiz, texto, roles=None):
    return buscar(raiz, lambda a: nombre(a) == texto and (roles is None or rol(a) in roles))


def widget_de(a):
    """The widget that has the focus: a cell's list or table."""
    while a is not None and rol(a) in DENTRO:
        a = a.parent
    return a


def clave(a):
    """What tells one widget from another across events."""
    try:
        return a.path
    except Exception:
        return (rol(a), nombre(a), a.getIndexInParent())


def rotulo(a):
    """The name a screen reader reads for `a`: its own, or its caption's."""
    try:
        for r in a.getRelationSet():
            if r.getRelationType() == Atspi.RelationType.LABELLED_BY and r.getNTargets():
                return nombre(r.getTarget(0))
    except Exception:
        pass
    return ""


def recorrer(pantalla, maximo=70):
    """Tab round `pantalla` from the widget that has the focus."""
    if not esperar(lambda: foco["objeto"] is not None, 10):
        fallo(pantalla + ": nada tiene el foco")
        return []
    inicio = widget_de(foco["objeto"])
    vistos = [clave(inicio)]
    nombres = [nombre(inicio)]
    for _ in range(maximo):
        antes = foco["cambios"]
        tecla(TAB)
        if not esperar(lambda: foco["cambios"] != antes, 3):
            fallo("%s: Tab no saca el foco de «%s» (%s)" % (pantalla, nombre(inicio), rol(inicio)))
            return nombres
        bombear(0.15)  # a list's cell follows its list
        actual = widget_de(foco["objeto"])
        if not nombre(actual).strip() and not rotulo(actual).strip():
            fallo("%s: un %s sin nombre recibe el foco" % (pantalla, rol(actual)))
        # A combo box's name is its value: what it is for comes from its caption.
        if rol(actual) == "combo box" and not rotulo(actual).strip():
            fallo("%s: el desplegable «%s» no tiene rótulo" % (pantalla, nombre(actual)))
        k = clave(actual)
        if k == vistos[0]:
            print("%s: %d paradas: %s" % (pantalla, len(vistos), " | ".join(nombres)), flush=True)
            return nombres
        if k in vistos:
            fallo("%s: el foco da vueltas dentro de «%s» (%s)" % (pantalla, nombre(actual), rol(actual)))
            return nombres
        vistos.append(k)
        nombres.append((rotulo(actual) + ": " if rotulo(actual) else "") + nombre(actual))
    fallo("%s: %d Tab sin volver al principio" % (pantalla, maximo))
    return nombres


def aviso_llega(texto, desde, segundos=20):
    def llegado():
        return any(
            t.startswith("object:state-changed:showing") and r == "notification" and n == texto and d
            for (t, r, n, d) in sucesos[desde:]
        )

    if not esperar(llegado, segundos):
        fallo("no llega el aviso «%s»; llegaron: %s" % (texto, sucesos[desde:][-12:]))


def activar(ventana):
    """Without a window manager a window becomes active when clicked: at its top-left corner, on nothing."""
    x, y, _, _ = ventana.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    Atspi.generate_mouse_event(x + 3, y + 3, "b1c")
    bombear(0.3)


def enfocar(a):
    try:
        a.queryComponent().grabFocus()
    except Exception as e:
        fallo("no se puede enfocar «%s»: %s" % (nombre(a), e))
    bombear(0.2)


def pulsar(a):
    try:
        acciones = a.queryAction()
        for i in range(acciones.nActions):
            if acciones.getName(i) in ("Press", "press", "click", "Toggle", "toggle"):
                acciones.doAction(i)
                bombear(0.2)
                return
        fallo("«%s» no tiene acción de pulsar" % nombre(a))
    except Exception as e:
        fallo("no se puede pulsar «%s»: %s" % (nombre(a), e))


def que_hay(app):
    """The windows and their texts, for a failure's message."""
    textos = []
    for v in app:
        textos.append("%s «%s»: %s" % (rol(v), nombre(v), " / ".join(
            nombre(a) for a in pyatspi.findAllDescendants(v, lambda a: rol(a) == "label" and nombre(a)))))
    return "; ".join(textos)


def campos(raiz):
    return pyatspi.findAllDescendants(raiz, lambda a: rol(a) in ("text", "password text", "entry"))


def sin_texto_de(raiz, secreto):
    """The master password's text is nowhere in the tree."""
    for a in pyatspi.findAllDescendants(raiz, lambda a: True):
        valores = [nombre(a)]
        try:
            t = a.queryText()
            valores.append(t.getText(0, t.characterCount))
        except Exception:
            pass
        if any(secreto in v for v in valores):
            fallo("el texto de la contraseña maestra está en el bus (%s)" % rol(a))


def main():
    # The program writes its data beside itself: a copy in a folder of its own.
    carpeta = tempfile.mkdtemp()
    programa = os.path.join(carpeta, "zunvela")
    shutil.copy(sys.argv[1], programa)
    pyatspi.Registry.registerEventListener(
        al_suceso,
        "object:state-changed:focused",
        "object:state-changed:showing",
        "object:property-change:accessible-name",
    )
    proceso = subprocess.Popen([programa])
    try:
        recorrido(proceso)
    finally:
        proceso.terminate()
        try:
            proceso.wait(10)
        except subprocess.TimeoutExpired:
            proceso.kill()
            proceso.wait()
    shutil.rmtree(carpeta, ignore_errors=True)
    if fallos:
        print("%d fallos" % len(fallos), file=sys.stderr)
        sys.exit(1)
    print("bien", flush=True)


def recorrido(proceso):
    escritorio = pyatspi.Registry.getDesktop(0)
    app = [None]

    def hay_app():
        for a in escritorio:
            if a is not None and nombre(a).lower().startswith("zunvela"):
                app[0] = a
                return True
        return False

    if not esperar(hay_app, 30):
        fallo("el programa no aparece en el bus")
        return
    app = app[0]
    if not esperar(lambda: app.childCount > 0, 15):
        fallo("el programa no tiene ventana")
        return
    ventana = app[0]
    if rol(ventana) != "frame":
        fallo("la ventana es un %s, no un frame" % rol(ventana))
    activar(ventana)

    # Setup.
    if not esperar(lambda: len(campos(ventana)) >= 3):
        fallo("sin la pantalla de alta")
        return
    usuario, pwd1, pwd2 = campos(ventana)[:3]
    enfocar(usuario)
    recorrer("alta")
    enfocar(usuario)
    escribir("ana")
    for campo in (pwd1, pwd2):
        enfocar(campo)
        escribir(MAESTRA)
    bombear(0.3)
    sin_texto_de(ventana, MAESTRA)
    casilla = buscar(ventana, lambda a: rol(a) == "check box")
    if casilla is None:
        fallo("sin la casilla de la pantalla de alta")
        return
    pulsar(casilla)
    desde = len(sucesos)
    pulsar(buscar(ventana, lambda a: rol(a) == "push button" and nombre(a).startswith("Crear")))
    if not esperar(lambda: por_nombre(ventana, "Entradas", {"table", "tree table", "tree"}) is not None, 60):
        fallo("la bóveda no se crea: " + que_hay(app))
        return
    aviso_llega("Todas las entradas  ·  0", desde)

    # Locked, and a mistyped master password.
    pulsar(por_nombre(ventana, "Bloquear ahora"))
    if not esperar(lambda: len(campos(ventana)) >= 2):
        fallo("sin la pantalla de entrada")
        return
    usuario, pwd = campos(ventana)[:2]
    enfocar(usuario)
    recorrer("entrada")
    enfocar(pwd)
    escribir("no-es-la-maestra")
    desde = len(sucesos)
    tecla(RETURN)
    aviso_llega("Usuario o contraseña incorrectos (1/5)", desde, 60)
    enfocar(pwd)
    for _ in range(len("no-es-la-maestra")):
        tecla(BORRAR)
    escribir(MAESTRA)
    tecla(RETURN)
    if not esperar(lambda: por_nombre(ventana, "Entradas", {"table", "tree table", "tree"}) is not None, 60):
        fallo("no se entra con la maestra")
        return

    # The main screen, from the search.
    enfocar(por_nombre(ventana, "Buscar entradas"))
    recorrer("principal")

    # Two dialogs, opened as their buttons are pressed; Escape closes them.
    for boton, titulo in (("Nueva entrada", "editor"), ("Generador", "generador")):
        pulsar(por_nombre(ventana, boton))
        if not esperar(lambda: app.childCount > 1, 10):
            fallo("no se abre el " + titulo)
            continue
        recorrer(titulo)
        tecla(ESCAPE)
        if not esperar(lambda: app.childCount == 1, 10):
            fallo("Escape no cierra el " + titulo)
            return
        activar(ventana)

    # An entry made in the editor; then the list has a row to walk past, and one to copy from.
    pulsar(por_nombre(ventana, "Nueva entrada"))
    if not esperar(lambda: app.childCount > 1, 10):
        fallo("no se abre el editor")
        return
    editor = app[app.childCount - 1]
    enfocar(por_nombre(editor, "Nombre (obligatorio)"))
    escribir("banco")
    enfocar(por_nombre(editor, "Contraseña (obligatoria)"))
    escribir("clave-del-banco-77")
    desde = len(sucesos)
    pulsar(por_nombre(editor, "Guardar", {"push button"}))
    aviso_llega("Entrada guardada y cifrada", desde)
    if not esperar(lambda: app.childCount == 1, 10):
        fallo("el editor no se cierra al guardar: " + que_hay(app))
        return
    activar(ventana)
    enfocar(por_nombre(ventana, "Buscar entradas"))
    recorrer("principal con una entrada")
    lista = por_nombre(ventana, "Entradas", {"table", "tree table", "tree"})
    enfocar(lista)
    desde = len(sucesos)
    pulsar(por_nombre(ventana, "Copiar contraseña", {"push button"}))
    aviso_llega("Contraseña de «banco» copiada · el portapapeles se borrará en 20 s", desde)


if __name__ == "__main__":
    main()
