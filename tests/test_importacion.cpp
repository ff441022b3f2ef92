#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "almacen_prueba.hpp"
#include "store/archivo_atomico.hpp"
#include "store/exportar.hpp"
#include "store/importacion/codificacion.hpp"
#include "store/importacion/csv.hpp"
#include "store/importacion/formatos.hpp"
#include "store/importacion/lectura.hpp"
#include "store/importacion/plan.hpp"

namespace zunvela::pruebas {
namespace {

using namespace importacion;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Returns the bytes untranslated, so a test still meets the file's own encoding.
std::string fixture(const std::string& nombre) {
    return leer_bytes(fs::path(ZUNVELA_FIXTURES) / nombre);
}

// With no visible entries given, duplicates can only come from within the file itself. The last
// argument is the access list that new entries get.
Plan plan_de(const Lectura& l, const std::vector<const EntradaBoveda*>& visibles = {}) {
    return planificar(l.filas, CATEGORIAS_INI(), visibles, Json::array({"*"}));
}

// The pointer leads into the plan's own list, so the Plan has to be kept in a variable while the
// entry is used. With several entries of one name the first is returned; with none the test is
// marked as failed and the result is null.
const EntradaBoveda* buscar(const Plan& p, const std::string& nombre) {
    for (const auto& e : p.nuevas)
        if (texto_de(e, "nombre") == nombre)
            return &e;
    ADD_FAILURE() << "no hay " << nombre;
    return nullptr;
}

std::vector<std::string> cabecera(std::string_view linea) {
    return leer_csv(linea, detectar_delimitador(linea)).front().campos;
}

TEST(ImportacionFormatos, LaCabeceraDiceElFormato) {
    // Formats that share their first columns are told apart by the rest: name, url, username,
    // password and note mean Chrome, but with category and totp added they mean this program's own
    // export. A header that fits no known program, such as Spanish titles or a tab-separated pair,
    // is generic CSV.
    const std::vector<std::pair<std::string, Formato>> casos = {
        {"name,url,username,password,note", Formato::chrome},
        {"name,url,username,password", Formato::chrome},
        {"\"url\",\"username\",\"password\",\"httpRealm\",\"formActionOrigin\",\"guid\",\"timeCreated\","
         "\"timeLastUsed\",\"timePasswordChanged\"",
         Formato::firefox},
        {"Title,URL,Username,Password,Notes,OTPAuth", Formato::safari},
        {"folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp",
         Formato::bitwarden_csv},
        {"\"Group\",\"Title\",\"Username\",\"Password\",\"URL\",\"Notes\",\"TOTP\",\"Icon\",\"Last "
         "Modified\","
         "\"Created\"",
         Formato::keepassxc_csv},
        {"name,url,username,password,note,category,totp", Formato::zunvela_csv},
        {"Nombre;Usuario;Contraseña;Web", Formato::csv_generico},
        {"sitio\tclave", Formato::csv_generico},
    };
    for (const auto& [linea, formato] : casos)
        EXPECT_EQ(detectar_formato_csv(cabecera(linea)), formato) << linea;
}

TEST(ImportacionFormatos, CadaFixtureDaSusEntradas) {
    struct Caso {
        std::string archivo;
        Formato formato;
        std::size_t nuevas;
        std::string nombre, usuario, password, url, categoria, notas;
    };
    // The expected values show the fallbacks too. Firefox has no title column, so the name is the
    // host of the URL. A Bitwarden folder that is not taken as a category leaves "Otros" and is
    // kept in the notes as "Carpeta: ...".
    const std::vector<Caso> casos = {
        {"chrome.csv", Formato::chrome, 2, "Banco Santander", "maría.garcía@correo.es",
         "S3guro,con\"comillas\"", "https://www.bancosantander.es/login", "Otros", "Cuenta nómina"},
        {"firefox.csv", Formato::firefox, 2, "accounts.firefox.com", "lucía@ejemplo.es", "Zorro,Rojo;99",
         "https://accounts.firefox.com", "Otros", ""},
        {"safari.csv", Formato::safari, 2, "Agencia Tributaria", "12345678Z", "Hacienda, año 2024",
         "https://sede.agenciatributaria.gob.es", "Otros", "Modelo 303"},
        {"bitwarden.csv", Formato::bitwarden_csv, 2, "Papelería Martínez", "compras@oficina.es",
         "Papel \"A4\" 500", "https://papeleria.example.es", "Otros", "Carpeta: Proveedores de Oficina"},
        {"keepassxc.csv", Formato::keepassxc_csv, 3, "Correo de la oficina", "recepción@oficina.es",
         "Recepción#2023", "https://webmail.oficina.es", "Email", "Buzón compartido\nlo usan dos personas"},
        {"bitwarden.json", Formato::bitwarden_json, 2, "Twitter de la oficina", "@oficina_es",
         "Pájaro-Azul-2024", "https://twitter.com/login", "Redes sociales",
         "Publica Marta,\n\"solo\" de lunes a viernes"},
        {"keepass.xml", Formato::keepass_xml, 2, "Gestoría López & Hijos", "cliente-88", "Gest<oría>\"9\"",
         "https://gestoria.example.es", "Otros", "Llamar antes,\npor favor"},
        {"hoja_es.csv", Formato::csv_generico, 2, "Eléctrica Española", "facturación@empresa.es", "Luz;2024",
         "https://www.electrica.es", "Proveedores", "Contrato nº 5; tarifa 2.0"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.archivo);
        const Lectura l = leer_importacion(fixture(c.archivo));
        EXPECT_EQ(l.formato, c.formato);
        const Plan p = plan_de(l);
        EXPECT_EQ(p.nuevas.size(), c.nuevas);
        const EntradaBoveda* e = buscar(p, c.nombre);
        // Ends the whole test, not just this round, because the lines below dereference e.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(texto_de(*e, "usuario"), c.usuario);
        EXPECT_EQ(texto_de(*e, "password"), c.password);
        EXPECT_EQ(texto_de(*e, "url"), c.url);
        EXPECT_EQ(texto_de(*e, "categoria"), c.categoria);
        EXPECT_EQ(texto_de(*e, "notas"), c.notas);
        EXPECT_EQ(e->at("acceso"), Json::array({"*"}));
    }
}

TEST(ImportacionFormatos, SeConservanFechasCodigosYCamposPropios) {
    const Plan bw = plan_de(leer_importacion(fixture("bitwarden.json")));
    const EntradaBoveda& tw = *buscar(bw, "Twitter de la oficina");
    EXPECT_EQ(texto_de(tw, "totp"), "otpauth://totp/X?secret=JBSWY3DPEHPK3PXP");
    EXPECT_EQ(texto_de(tw, "creado"), "2022-01-05");
    EXPECT_EQ(texto_de(tw, "modificado"), "2024-03-02");
    EXPECT_EQ(tw.at("campos"),
              (Json::array({Json{{"nombre", "URL 2"}, {"valor", "https://x.com"}},
                            Json{{"nombre", "Pregunta secreta"}, {"valor", "Perro: Tobías"}}})))
        << tw.dump();
    // A secure note with its password in a custom field is a login; one without is not.
    const EntradaBoveda& wifi = *buscar(bw, "Wifi de José");
    EXPECT_EQ(texto_de(wifi, "password"), "wifi-Jose-5G");
    EXPECT_EQ(texto_de(wifi, "notas"), "Carpeta: Clientes\nRed del cliente");
    ASSERT_EQ(bw.inutiles.size(), 2u);
    EXPECT_EQ(bw.inutiles[0].linea, 3);
    EXPECT_EQ(bw.inutiles[0].motivo, "no es un inicio de sesión");
    EXPECT_EQ(bw.inutiles[1].motivo, "sin contraseña");

    const Plan kx = plan_de(leer_importacion(fixture("keepassxc.csv")));
    const EntradaBoveda& correo = *buscar(kx, "Correo de la oficina");
    EXPECT_EQ(texto_de(correo, "totp"), "otpauth://totp/Oficina?secret=GEZDGNBVGY3TQOJQ");
    EXPECT_EQ(texto_de(correo, "modificado"), "2023-05-01");
    EXPECT_EQ(texto_de(correo, "creado"), "2021-02-03");
    // "administración" matches whatever the case and accents; an entry at the top has no group.
    EXPECT_EQ(texto_de(*buscar(kx, "Seguridad Social"), "categoria"), "Administración");
    EXPECT_EQ(texto_de(*buscar(kx, "Router"), "notas"), "");

    const Plan kp = plan_de(leer_importacion(fixture("keepass.xml")));
    const EntradaBoveda& caixa = *buscar(kp, "CaixaBank");
    EXPECT_EQ(texto_de(caixa, "categoria"), "Bancos");
    EXPECT_EQ(texto_de(caixa, "totp"), "otpauth://totp/Caixa?secret=GEZDGNBVGY3TQOJQ");
    const EntradaBoveda& gestoria = *buscar(kp, "Gestoría López & Hijos");
    EXPECT_EQ(gestoria.at("campos"), Json::array({Json{{"nombre", "Nº de cliente"}, {"valor", "88"}}}));
    EXPECT_EQ(texto_de(gestoria, "modificado"), "2021-07-02");

    const Plan sf = plan_de(leer_importacion(fixture("safari.csv")));
    EXPECT_THAT(texto_de(*buscar(sf, "Agencia Tributaria"), "totp"), HasSubstr("secret=JBSWY3DPEHPK3PXP"));
    const Plan bc = plan_de(leer_importacion(fixture("bitwarden.csv")));
    EXPECT_EQ(buscar(bc, "Papelería Martínez")->at("campos"),
              (Json::array({Json{{"nombre", "Cliente"}, {"valor", "4711"}},
                            Json{{"nombre", "PIN"}, {"valor", "0815"}}})));
    EXPECT_EQ(texto_de(*buscar(bc, "BBVA"), "categoria"), "Bancos");
    const Plan ff = plan_de(leer_importacion(fixture("firefox.csv")));
    EXPECT_EQ(texto_de(*buscar(ff, "intranet.oficina.local"), "password"), "P@ss \"dos\"");
}

TEST(ImportacionCsv, HojaEspanolaConPuntoYComaYWindows1252) {
    const std::string bytes = fixture("hoja_es.csv");
    const Lectura l = leer_importacion(bytes);
    // The ñ of "Contraseña" is the single byte F1 here, followed by "a", which is not valid UTF-8,
    // so the file cannot pass for UTF-8.
    EXPECT_EQ(l.codificacion, Codificacion::windows1252);
    EXPECT_EQ(l.delimitador, ';');
    EXPECT_EQ(l.cabecera,
              (std::vector<std::string>{"Nombre", "Usuario", "Contraseña", "Web", "Categoría", "Notas"}));
    // Column numbers count from 0, so "Contraseña", the third heading, is 2.
    EXPECT_EQ(l.mapeo[static_cast<std::size_t>(Campo::password)], std::optional<std::size_t>(2));
    EXPECT_EQ(l.mapeo[static_cast<std::size_t>(Campo::categoria)], std::optional<std::size_t>(4));
    const Plan p = plan_de(l);
    EXPECT_EQ(texto_de(*buscar(p, "Café del Puerto"), "password"), "Café-con-leche");

    // The user's choices win over the guesses: another delimiter, encoding and columns.
    Eleccion e;
    // The header holds no commas, so splitting on them gives a single column and the file is
    // rejected.
    e.delimitador = ',';
    EXPECT_THROW(leer_importacion(bytes, e), ErrorImportacion);
    e.delimitador = ';';
    // The semicolon chosen above still applies. Read as UTF-8, the byte F1 becomes one replacement
    // character and the "a" after it survives.
    e.codificacion = Codificacion::utf8;
    EXPECT_EQ(leer_importacion(bytes, e).cabecera.at(2), "Contrase\uFFFDa");
    // Fields start without a column, and just two are given one. The chosen map replaces the
    // guessed one as a whole: url stays empty although the sheet has a Web column, and the name
    // now comes from column 1, the user.
    Mapeo m{};
    m[static_cast<std::size_t>(Campo::nombre)] = 1;
    m[static_cast<std::size_t>(Campo::password)] = 2;
    Eleccion col;
    col.mapeo = m;
    const Plan p2 = plan_de(leer_importacion(bytes, col));
    EXPECT_EQ(texto_de(p2.nuevas.at(0), "nombre"), "facturación@empresa.es");
    EXPECT_EQ(texto_de(p2.nuevas.at(0), "url"), "");
}

TEST(ImportacionCsv, ComillasSaltosYCodificaciones) {
    // Line numbers count the lines a quoted field spans; blank lines are skipped.
    const auto filas = leer_csv("a,b\r\n\"x\ny\",\"1,\"\"2\"\"\"\r\n\r\nz, w \n", ',');
    ASSERT_EQ(filas.size(), 3u);
    // Inside quotes a comma and a line break are data, and a doubled quote stands for one.
    EXPECT_EQ(filas[1].campos, (std::vector<std::string>{"x\ny", "1,\"2\""}));
    EXPECT_EQ(filas[1].linea, 2);
    EXPECT_EQ(filas[2].linea, 5);
    // Spaces around an unquoted field are kept; trimming at this stage would alter a password that
    // has them.
    EXPECT_EQ(filas[2].campos, (std::vector<std::string>{"z", " w "}));
    EXPECT_EQ(leer_csv("a\tb c\n", '\t').at(0).campos, (std::vector<std::string>{"a", "b c"}));

    EXPECT_EQ(detectar_codificacion("\xEF\xBB\xBFname"), Codificacion::utf8_bom);
    EXPECT_EQ(detectar_codificacion("año"), Codificacion::utf8);
    // F1 announces a multi-byte UTF-8 sequence, but "o" cannot continue it, so the text falls back
    // to Windows-1252.
    EXPECT_EQ(detectar_codificacion("a\xf1o"), Codificacion::windows1252);
    // The literal is split because "a" is a hex digit and would otherwise be read as part of the
    // escape \xBF. The byte order mark is dropped from the result.
    EXPECT_EQ(a_utf8("\xEF\xBB\xBF"
                     "a\xc3\xb1o",
                     Codificacion::utf8_bom),
              "año");
    // Byte 80 is the euro sign in Windows-1252 but a control character in Latin-1, so this tells
    // the two apart.
    EXPECT_EQ(a_utf8("\x80 caf\xe9", Codificacion::windows1252), "€ café");

    // If the mark stayed on the first heading, it would no longer read "name" and the Chrome
    // format would not be found.
    const Lectura bom = leer_importacion("\xEF\xBB\xBFname,url,username,password\nA,https://a.es,u,p\n");
    EXPECT_EQ(bom.formato, Formato::chrome);
    EXPECT_EQ(bom.codificacion, Codificacion::utf8_bom);
}

TEST(ImportacionCsv, ErroresConSuLinea) {
    struct Caso {
        std::string bytes, mensaje;
    };
    const std::vector<Caso> casos = {
        {"name,url,username,password\nA,u,\"abierta,p\nB,u,x,p\n", "Comillas sin cerrar en la línea 2"},
        {"name,url,username,password\nA,u,x,p\nB,u,x\"y,p\n", "Comillas mal puestas en la línea 3"},
        {"name,url,username,password\nA,u,x,p\nB,\x01,x,p\n", "datos binarios en la línea 3"},
        {std::string("PK\x03\x04\x14\x00\x00\x00", 8), "datos binarios en la línea 1"},
        {std::string("\x03\xD9\xA2\x9A\x67\xFB\x4B\xB5", 8),
         "Es una base de datos de KeePass (.kdbx), cifrada: ZunVELA no la abre. Expórtala desde su "
         "programa y elige ese archivo: en KeePassXC, Base de datos → Exportar a CSV; en KeePass 2, "
         "Archivo → Exportar → KeePass XML 2.x."},
        {fixture("bitwarden_cifrado.json"), "Esta exportación está cifrada: expórtala sin cifrar"},
        {"{\n  \"items\": [\n    {\"type\": 1,,}\n  ]\n}", "El archivo JSON no es válido (línea 3)"},
        {"{\"cosas\": []}", "Este JSON no es una exportación de Bitwarden"},
        {"<?xml version=\"1.0\"?>\n<KeePassFile>\n<Root>\n<Group></Root>\n",
         "El archivo XML no es válido (línea 4)"},
        {"<html><body/></html>", "Este XML no es una exportación de KeePass 2"},
        {"Querida Ana:\nte dejo las claves.\n", "La línea 1 no es la cabecera de un CSV"},
        {"  \r\n\n", "El archivo está vacío"},
    };
    for (const Caso& c : casos) {
        try {
            leer_importacion(c.bytes);
            ADD_FAILURE() << "aceptado: " << c.mensaje;
        } catch (const ErrorImportacion& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.mensaje));
        }
    }
    EXPECT_THROW(leer_importacion(std::string(MAX_IMPORTACION + 1, 'a')), ErrorImportacion);
}

TEST(ImportacionLimites, ArchivoDeMasDe64MiBNoSeLee) {
    CarpetaTemporal c;
    const fs::path ruta = c.ruta() / "enorme.csv";
    { std::ofstream(ruta) << "x"; }
    // Growing the file fills it with zeros without the test having to write 64 MiB itself. The
    // stream above is a temporary, so it is already closed by now.
    fs::resize_file(ruta, MAX_IMPORTACION + 1);
    try {
        leer_origen(ruta);
        ADD_FAILURE();
    } catch (const ErrorImportacion& e) {
        EXPECT_THAT(e.what(), HasSubstr("64 MiB"));
    }
}

TEST(ImportacionCsv, CabecerasDeHojasEnEspanolEIngles) {
    struct Caso {
        std::string columna;
        Campo campo;
    };
    const std::vector<Caso> casos = {
        {"Dirección", Campo::url},       {"DIRECCION WEB", Campo::url},   {"Web", Campo::url},
        {"Sitio web", Campo::url},       {"Enlace", Campo::url},          {"URL", Campo::url},
        {"Observaciones", Campo::notas}, {"Notas", Campo::notas},         {"Comentarios", Campo::notas},
        {"Clave", Campo::password},      {"Contraseña", Campo::password}, {"CONTRASENA", Campo::password},
        {"Correo", Campo::usuario},      {"Email", Campo::usuario},       {"Usuario", Campo::usuario},
        {"Login", Campo::usuario},       {"Título", Campo::nombre},       {"Nombre", Campo::nombre},
        {" sitio ", Campo::nombre},      {"Categoría", Campo::categoria}, {"Carpeta", Campo::categoria},
    };
    for (const Caso& c : casos) {
        const Mapeo m = mapeo_de(Formato::csv_generico, {"otra", c.columna});
        EXPECT_EQ(m[static_cast<std::size_t>(c.campo)], std::optional<std::size_t>(1)) << c.columna;
    }

    // The address column found, a row with only an address takes its host for a name.
    const Lectura l = leer_importacion(fixture("hoja_sitio.csv"));
    EXPECT_EQ(l.mapeo[static_cast<std::size_t>(Campo::url)], std::optional<std::size_t>(1));
    const Plan p = plan_de(l);
    EXPECT_TRUE(p.inutiles.empty());
    ASSERT_EQ(p.nuevas.size(), 2u);
    EXPECT_EQ(texto_de(*buscar(p, "Banco Norte"), "notas"), "Cuenta nómina");
    EXPECT_EQ(texto_de(*buscar(p, "correo.empresa.es"), "usuario"), "ana@empresa.es");
}

std::string grupos_anidados(int n) {
    std::string xml = "<?xml version=\"1.0\"?>\n<KeePassFile><Root>";
    for (int i = 0; i < n; ++i)
        xml += "<Group><Name>g</Name>";
    xml += "<Entry><String><Key>Title</Key><Value>A</Value></String>"
           "<String><Key>Password</Key><Value>p</Value></String></Entry>";
    for (int i = 0; i < n; ++i)
        xml += "</Group>";
    return xml + "</Root></KeePassFile>\n";
}

// Files built to hurt the readers: each is refused with a message, never a crash or a flood of memory.
TEST(ImportacionLimites, ArchivosHostilesSeRechazan) {
    const std::string cabecera = "name,url,username,password\n";
    std::string nul_lejos = cabecera;
    while (nul_lejos.size() < 70 * 1024)
        nul_lejos += "A,https://a.es,u,p\n";
    const auto linea_nul = std::count(nul_lejos.begin(), nul_lejos.end(), '\n') + 1;
    nul_lejos += "B";
    nul_lejos += '\0';
    nul_lejos += "C,https://b.es,u,p\n";
    std::string muchas_filas = cabecera;
    for (std::size_t i = 0; i <= MAX_FILAS; ++i)
        muchas_filas += "a\n";
    std::string muchos_items = "{\"items\":[{}";
    for (std::size_t i = 0; i < MAX_FILAS; ++i)
        muchos_items += ",{}";
    muchos_items += "]}";
    std::string muchas_entradas = "<KeePassFile><Root><Group>";
    for (std::size_t i = 0; i <= MAX_FILAS; ++i)
        muchas_entradas += "<Entry/>";
    muchas_entradas += "</Group></Root></KeePassFile>";
    struct Caso {
        std::string nombre, bytes, mensaje;
    };
    const std::vector<Caso> casos = {
        {"grupos anidados", grupos_anidados(10000), "grupos anidados a más de"},
        {"una línea de delimitadores", cabecera + std::string(5u << 20, ',') + "\n",
         "más de 1000 columnas en la línea 2"},
        {"NUL pasados 64 KiB", nul_lejos, "datos binarios en la línea " + std::to_string(linea_nul)},
        {"demasiadas filas CSV", muchas_filas, "más de 100000 entradas"},
        {"demasiados elementos JSON", muchos_items, "más de 100000 entradas"},
        {"demasiadas entradas XML", muchas_entradas, "más de 100000 entradas"},
    };
    for (const Caso& c : casos) {
        try {
            leer_importacion(c.bytes);
            ADD_FAILURE() << "aceptado: " << c.nombre;
        } catch (const ErrorImportacion& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.mensaje)) << c.nombre;
        }
    }
    // Nesting a real export can have is read.
    EXPECT_EQ(leer_importacion(grupos_anidados(50)).filas.at(0).grupo, "g");
}

TEST(ImportacionLimites, FechasDeFirefoxFueraDeRangoSeIgnoran) {
    const std::string cabecera = "url,username,password,httpRealm,formActionOrigin,guid,timeCreated,"
                                 "timeLastUsed,timePasswordChanged\n";
    const Lectura l = leer_importacion(cabecera + "https://a.es,u,p,,,{g},9223372036854775807,,"
                                                  "99999999999999999\n"
                                                  "https://b.es,u,p,,,{h},1683000000000,,1683000000000\n");
    ASSERT_EQ(l.filas.size(), 2u);
    EXPECT_EQ(l.filas[0].creado, "");
    EXPECT_EQ(l.filas[0].modificado, "");
    EXPECT_EQ(l.filas[1].creado.substr(0, 4), "2023");
}

TEST(ImportacionCsv, TextoUnicodeDeExcelEnUtf16) {
    const std::u16string texto =
        u"Nombre\tUsuario\tContraseña\tWeb\r\nCafé\tana\tñandú-1\thttps://café.es\r\n";
    struct Caso {
        std::string bom;
        bool little;
        Codificacion codificacion;
    };
    for (const Caso& c :
         {Caso{"\xFF\xFE", true, Codificacion::utf16le}, Caso{"\xFE\xFF", false, Codificacion::utf16be}}) {
        std::string bytes = c.bom;
        for (const char16_t u : texto) {
            const char alto = static_cast<char>(u >> 8), bajo = static_cast<char>(u & 0xff);
            bytes += c.little ? bajo : alto;
            bytes += c.little ? alto : bajo;
        }
        const Lectura l = leer_importacion(bytes);
        EXPECT_EQ(l.codificacion, c.codificacion);
        EXPECT_EQ(l.delimitador, '\t');
        ASSERT_EQ(l.filas.size(), 1u);
        EXPECT_EQ(l.filas[0].nombre, "Café");
        EXPECT_EQ(l.filas[0].password, "ñandú-1");
        EXPECT_EQ(l.filas[0].url, "https://café.es");
    }
}

TEST(ImportacionPlan, DuplicadosEInutilesConSusLineas) {
    const std::string csv = "name,url,username,password\n"
                            "Correo,https://correo.es,ana,p1\n"         // 2: in the vault already
                            "Nuevo,https://nuevo.es,ana,p2\n"           // 3
                            "NUEVO,https://nuevo.es,ana,p3\n"           // 4: same as line 3
                            ",https://Sin-Nombre.es:8080/x?y,beto,p4\n" // 5: named after the host
                            "Sin clave,https://x.es,ana,\n"             // 6
                            ",,ana,p5\n";                               // 7
    EntradaBoveda existente = entrada("Correo", "p1");
    existente["url"] = "https://correo.es";
    existente["usuario"] = "ana";
    const Plan p = plan_de(leer_importacion(csv), {&existente});
    ASSERT_EQ(p.nuevas.size(), 2u);
    EXPECT_EQ(p.lineas, (std::vector<int>{3, 5}));
    EXPECT_EQ(texto_de(p.nuevas[1], "nombre"), "sin-nombre.es");
    ASSERT_EQ(p.duplicadas.size(), 2u);
    EXPECT_EQ(p.duplicadas[0].linea, 2);
    EXPECT_EQ(p.duplicadas[1].linea, 4);
    ASSERT_EQ(p.inutiles.size(), 2u);
    EXPECT_EQ(p.inutiles[0].linea, 6);
    EXPECT_EQ(p.inutiles[0].motivo, "sin contraseña");
    EXPECT_EQ(p.inutiles[1].linea, 7);
    EXPECT_EQ(p.inutiles[1].motivo, "sin nombre ni URL");
    EXPECT_EQ(host_de("https://user:pw@www.banco.es:8443/x"), "www.banco.es");
    EXPECT_EQ(clave_categoria("  ADMINISTRACIÓN "), "administracion");
}

TEST(ImportacionPlan, OtraContrasenaSeDiceYNoSeOmite) {
    EntradaBoveda existente = entrada("Correo", "vieja");
    existente["id"] = "00000000000000aa";
    existente["url"] = "https://correo.es";
    existente["usuario"] = "ana";
    const Plan p = plan_de(leer_importacion("name,url,username,password\n"
                                            "Correo,https://correo.es,ana,vieja\n"  // 2: the same
                                            "correo,https://correo.es,ana,nueva\n"  // 3: fresher
                                            "Correo,https://correo.es,ana,otra\n"), // 4: again in the file
                           {&existente});
    EXPECT_TRUE(p.nuevas.empty());
    std::vector<int> duplicadas;
    for (const Omitida& o : p.duplicadas)
        duplicadas.push_back(o.linea);
    EXPECT_EQ(duplicadas, (std::vector<int>{2, 4}));
    ASSERT_EQ(p.cambiadas.size(), 1u);
    EXPECT_EQ(p.cambiadas[0].linea, 3);
    EXPECT_EQ(p.cambiadas[0].id, "00000000000000aa");
    EXPECT_EQ(p.cambiadas[0].nombre, "correo");
    EXPECT_EQ(texto_de(p.cambiadas[0].entrada, "password"), "nueva");
}

class ImportacionAlmacen : public AlmacenPrueba {};

TEST_F(ImportacionAlmacen, ExportarEImportarDaLasMismasEntradas) {
    auto alm = preparar();
    // Strains the quoting: a comma and quotes in the name, spaces at both ends of the password
    // and, below, a CRLF and a semicolon in the notes. All of them have to come back unchanged.
    EntradaBoveda rara = entrada("Raro, \"muy\"", " clave con espacios ", Json::array({"*"}), "Bancos");
    rara["notas"] = "línea 1\r\nlínea 2; con ;";
    rara["totp"] = "otpauth://totp/R?secret=AB";
    alm->nueva_entrada(rara);
    alm->nueva_entrada(entrada("Ñoño", "contraseña-ñ", Json::array({"*"}), "Administración"));
    const auto visibles = alm->entradas_visibles();

    // Both exports are read back from their text alone, so the format has to be recognised from
    // the content.
    for (const std::string& texto : {exportar_csv(visibles), exportar_bitwarden(visibles)}) {
        const Lectura l = leer_importacion(texto);
        const Plan p = plan_de(l);
        ASSERT_EQ(p.nuevas.size(), visibles.size());
        // Entries are compared by position, so export and import must both keep the order of the
        // visible list.
        for (std::size_t i = 0; i < visibles.size(); ++i)
            for (const char* m : {"nombre", "usuario", "password", "url", "categoria", "notas", "totp"})
                EXPECT_EQ(texto_de(p.nuevas[i], m), texto_de(*visibles[i], m))
                    << m << " " << nombre_formato(l.formato);
        // Against the vault they came from, every row is a duplicate.
        EXPECT_EQ(plan_de(l, visibles).duplicadas.size(), visibles.size());
    }
    EXPECT_TRUE(exportar_csv(visibles).starts_with(
        "\"name\",\"url\",\"username\",\"password\",\"note\",\"category\""));
}

TEST_F(ImportacionAlmacen, CaracteresDeControlYCamposPropiosVuelvenIgual) {
    auto alm = preparar();
    EntradaBoveda rara = entrada("Escape\x1b[31m", "a\x01b\x7f\x1f\"c", Json::array({"*"}), "Bancos");
    rara["notas"] = "tab\there\fy\x0b";
    rara["campos"] = Json::array({Json{{"nombre", "PIN"}, {"valor", "12\x02"}},
                                  Json{{"nombre", "name"}, {"valor", "choca con la cabecera"}}});
    alm->nueva_entrada(rara);
    EntradaBoveda otra = entrada("Otra", "clave-otra");
    otra["campos"] = Json::array({Json{{"nombre", "Pregunta"}, {"valor", "¿Mascota?"}}});
    alm->nueva_entrada(otra);
    const auto visibles = alm->entradas_visibles();

    const Lectura l = leer_importacion(exportar_csv(visibles));
    EXPECT_EQ(l.formato, Formato::zunvela_csv);
    const Plan p = plan_de(l);
    ASSERT_EQ(p.nuevas.size(), 2u);
    for (std::size_t i = 0; i < visibles.size(); ++i) {
        for (const char* m : {"nombre", "password", "notas", "categoria"})
            EXPECT_EQ(texto_de(p.nuevas[i], m), texto_de(*visibles[i], m)) << m;
    }
    EXPECT_EQ(p.nuevas[0].at("campos"),
              Json::array({Json{{"nombre", "PIN"}, {"valor", "12\x02"}},
                           Json{{"nombre", "name"}, {"valor", "choca con la cabecera"}}}));
    EXPECT_EQ(p.nuevas[1].at("campos"), Json::array({Json{{"nombre", "Pregunta"}, {"valor", "¿Mascota?"}}}));
    // A control byte outside quotes is still a binary file.
    EXPECT_THROW(leer_importacion("name,url,username,password\nA,u,x\x01,p\n"), ErrorImportacion);
}

TEST_F(ImportacionAlmacen, ParaUnaHojaDeCalculoLasFormulasNoSeEjecutan) {
    auto alm = preparar();
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+34 600", "'+34 600"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tclave", "'\tclave"},
        {"\rclave", "'\rclave"},
        {"normal;con;puntos", "normal;con;puntos"},
        {"Línea", "Línea"},
    };
    for (std::size_t i = 0; i < casos.size(); ++i) {
        // Appended: GCC 12's Release build takes the literal-plus-string form for an overlapping copy.
        std::string nombre = "n";
        nombre += std::to_string(i);
        alm->nueva_entrada(entrada(nombre, casos[i].first));
    }
    const std::string hoja = exportar_hoja(alm->entradas_visibles());
    ASSERT_TRUE(hoja.starts_with("\xEF\xBB\xBF\"name\";\"url\";\"username\";\"password\""));
    const std::vector<FilaCsv> filas = leer_csv(std::string_view(hoja).substr(3), ';');
    ASSERT_EQ(filas.size(), casos.size() + 1);
    for (std::size_t i = 0; i < casos.size(); ++i)
        EXPECT_EQ(filas[i + 1].campos.at(3), casos[i].second) << casos[i].first;
    // The exact export keeps every value as it is.
    const std::vector<FilaCsv> exactas = leer_csv(exportar_csv(alm->entradas_visibles()), ',');
    for (std::size_t i = 0; i < casos.size(); ++i)
        EXPECT_EQ(exactas[i + 1].campos.at(3), casos[i].first);
}

TEST_F(ImportacionAlmacen, UnSoloCambioTodoONada) {
    auto alm = preparar();
    alm->nueva_entrada(entrada("previa", "clave-previa"));
    const Plan p = plan_de(leer_importacion(fixture("keepassxc.csv")));
    const std::string antes = leer_bytes(rutas.F_BOVEDA);

    // A directory under the temporary file's name makes it impossible to write a file there, so
    // the save fails.
    fs::create_directory(rutas.F_BOVEDA.string() + ".tmp");
    EXPECT_THROW(alm->importar_entradas(p.nuevas), ErrorArchivo);
    // The failure must leave no trace: the file keeps its bytes, and the entries in memory are
    // back to one, or a later save could write the failed import after all.
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), antes);
    EXPECT_EQ(alm->entradas_visibles().size(), 1u);
    // Clears the way for the same plan to be imported successfully.
    fs::remove(rutas.F_BOVEDA.string() + ".tmp");

    alm->importar_entradas(p.nuevas);
    // Read back from the file with ana's key, so this checks what was saved rather than what the
    // store holds in memory.
    const Json disco = boveda_en_disco(clave_de("ana", PWD_ANA));
    // One entry from before plus the three of the fixture; the old one keeps index 0, so the first
    // imported row is at 1.
    ASSERT_EQ(disco.at("entradas").size(), 4u);
    const Json& correo = disco.at("entradas").at(1);
    EXPECT_EQ(correo.at("nombre"), "Correo de la oficina");
    EXPECT_EQ(correo.at("propietario"), "ana");
    EXPECT_EQ(correo.at("id").get<std::string>().size(), 16u);
    // Dates that came with the source survive the import instead of being replaced by the current
    // day.
    EXPECT_EQ(correo.at("creado"), "2021-02-03");
    EXPECT_EQ(correo.at("modificado"), "2023-05-01");
    EXPECT_EQ(correo.at("totp"), "otpauth://totp/Oficina?secret=GEZDGNBVGY3TQOJQ");
    std::vector<std::string> miembros;
    for (const auto& [k, v] : correo.items())
        miembros.push_back(k);
    // Members are compared in order, so this also fixes the sequence in which they are saved.
    EXPECT_EQ(miembros,
              (std::vector<std::string>{"nombre", "usuario", "password", "url", "categoria", "notas",
                                        "acceso", "id", "propietario", "creado", "modificado", "totp"}));
    // Undated rows are today's.
    const Plan sin_fecha = plan_de(leer_importacion(fixture("chrome.csv")));
    alm->importar_entradas(sin_fecha.nuevas);
    // The expected day is a constant, so the store under test has to run on a fixed clock.
    EXPECT_EQ(texto_de(alm->boveda().at("entradas").back(), "creado"), "2024-03-15");
    EXPECT_EQ(texto_de(alm->boveda().at("entradas").back(), "modificado"), "2024-03-15");
}

TEST_F(ImportacionAlmacen, LaContrasenaNuevaDejaLaAnteriorEnElHistorial) {
    auto alm = preparar();
    EntradaBoveda correo = entrada("Correo", "vieja");
    correo["url"] = "https://correo.es";
    correo["usuario"] = "";
    const std::string id = alm->nueva_entrada(correo);
    const Plan p = plan_de(leer_importacion("name,url,username,password\n"
                                            "Correo,https://correo.es,,nueva\n"
                                            "Banco,https://banco.es,,b1\n"),
                           alm->entradas_visibles());
    ASSERT_EQ(p.cambiadas.size(), 1u);
    alm->importar_entradas(p.nuevas, {{p.cambiadas[0].id, "nueva"}});
    const Json disco = boveda_en_disco(clave_de("ana", PWD_ANA));
    ASSERT_EQ(disco.at("entradas").size(), 2u);
    const Json& e = disco.at("entradas").at(0);
    EXPECT_EQ(e.at("id"), id);
    EXPECT_EQ(e.at("password"), "nueva");
    ASSERT_EQ(e.at("historial").size(), 1u);
    EXPECT_EQ(e.at("historial").at(0).at("password"), "vieja");
    EXPECT_EQ(texto_de(disco.at("entradas").at(1), "nombre"), "Banco");

    // A failed write takes back both the new entry and the new password.
    const Plan otra = plan_de(leer_importacion("name,url,username,password\n"
                                               "Correo,https://correo.es,,otra-mas\n"
                                               "Tienda,https://tienda.es,,t1\n"),
                              alm->entradas_visibles());
    ASSERT_EQ(otra.cambiadas.size(), 1u);
    fs::create_directory(rutas.F_BOVEDA.string() + ".tmp");
    EXPECT_THROW(alm->importar_entradas(otra.nuevas, {{id, "otra-mas"}}), ErrorArchivo);
    fs::remove(rutas.F_BOVEDA.string() + ".tmp");
    ASSERT_EQ(alm->entradas_visibles().size(), 2u);
    EXPECT_EQ(alm->boveda().at("entradas").at(0).at("password"), "nueva");
    EXPECT_EQ(alm->boveda().at("entradas").at(0).at("historial").size(), 1u);
}

TEST_F(ImportacionAlmacen, LoQueImportaUnUsuarioEsSuyo) {
    auto alm = preparar(true);
    // The session of the first user is closed before beto logs in, so the import runs under his
    // name.
    alm->bloquear();
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    const Plan p = plan_de(leer_importacion(fixture("safari.csv")));
    alm->importar_entradas(p.nuevas);
    ASSERT_EQ(alm->entradas_visibles().size(), 2u);
    for (const auto* e : alm->entradas_visibles()) {
        EXPECT_EQ(texto_de(*e, "propietario"), "beto");
        // The plan asked for {"*"}, but when beto imports, the store narrows the access list to
        // him alone.
        EXPECT_EQ(e->at("acceso"), Json::array({"beto"}));
    }
    alm->bloquear();
    ASSERT_TRUE(alm->login("caro", PWD_CARO).ok);
    // Beto's two rows must stay hidden from another user of the same vault.
    EXPECT_TRUE(alm->entradas_visibles().empty());
}

TEST_F(ImportacionAlmacen, LaExportacionSoloLaLeeSuDueno) {
    auto alm = preparar();
    alm->nueva_entrada(entrada("uno", "clave-uno"));
    const fs::path destino = carpeta.ruta() / "exportado.csv";
    // Even over a file anyone could read.
    { std::ofstream(destino) << "viejo"; }
    // If the export kept the mode of the file it replaces, the 0600 check below would fail.
    fs::permissions(destino, fs::perms::all);
    escribir_exportacion(destino, alm->entradas_visibles(), FormatoExportacion::csv);
    // The word struct is needed, since stat is also the name of the function called below.
    struct stat st {};
    ASSERT_EQ(::stat(destino.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THAT(leer_bytes(destino), HasSubstr("\"clave-uno\""));
    escribir_exportacion(carpeta.ruta() / "b.json", alm->entradas_visibles(),
                         FormatoExportacion::bitwarden_json);
    EXPECT_EQ(leer_importacion(leer_bytes(carpeta.ruta() / "b.json")).filas.size(), 1u);
}

} // namespace
} // namespace zunvela::pruebas
