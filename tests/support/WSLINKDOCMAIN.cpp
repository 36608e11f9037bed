// Writes the tables of docs/workstation-link.md from the running firmware:
// the command table as the link holds it after start-up (on the default
// machine and with the MIMID media option), the image-parameter tags as
// "Img Start" takes them, and the device properties with what "Property
// Get" and "Property Set" answer for each over the link of the default
// machine. Each table sits in the document between "<!-- BEGIN <name> -->"
// and "<!-- END <name> -->".
//
//   wslinkdoc                 prints the tables
//   wslinkdoc --check FILE    exits 1 (naming the table) when FILE differs
//   wslinkdoc --write FILE    puts the tables into FILE
//
// The meaning of each tag comes from the list below; a tag the firmware
// takes without an entry there (or an entry for a tag it refuses) stops the
// program, so the document cannot fall behind the firmware. So does a
// property whose answers no wording of PropertyGetCell fits.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Core/START/START.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDS.h"
#include "Job/MIC/MIC.h"
#include "Job/WMD/WMDPRIV.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"
#include "WSLINK.h"

namespace {

constexpr PRD_OptionId kMimidOption = 517;

// What a workstation puts in each tag the firmware stores.
const std::map<int, const char*> kTagMeaning = {
    {1, "invert the image: 0 no, otherwise yes"},
    {2, "mirror the image: 0 no, otherwise yes"},
    {3, "exposure value, handed to the plot as given"},
    {4, "resolution units code (low byte)"},
    {5, "mainscan shift, signed"},
    {6, "mainscan scale, signed"},
    {7, "image mainscan length in input pixels"},
    {8, "subscan shift, signed"},
    {9, "subscan scale, signed"},
    {15, "stroke shift (low byte)"},
    {16, "byte order of the image data (low byte)"},
    {19, "test pattern number (low 16 bits); makes the image a test plot"},
    {20, "media slot index 1-16 (or the MIMID with the MIMID option)"},
    {21, "mainscan resolution in dpi (low 16 bits)"},
    {22, "subscan resolution in dpi (low 16 bits)"},
    {30, "media thickness in micrometres (low 16 bits)"},
    {32, "media type number (low byte; 1 aluminium plate)"},
    {36, "image subscan length in scan lines"},
    {38, "rotate request for the media handler (low byte)"},
    {39, "one or two punch group numbers, one byte each (more is refused)"},
    {41, "media mainscan length in millimetres"},
    {42, "media subscan length in millimetres"},
    {48, "load method: printed, not stored"},
    {49, "cassette bay, 0 manual load (low byte)"},
    {52, "image data source (low byte)"},
    {54, "seamless (gapless) image (low byte)"},
    {56, "media mainscan length in micrometres"},
    {57, "media subscan length in micrometres"},
    {58, "cylinder id: printed, not stored"},
    {59, "media mainscan offset, signed"},
    {60, "media subscan offset, signed"},
    {62, "edge detection mode (low byte)"},
    {63, "proof type 1-16 (0 is refused)"},
    {64, "edge position, signed"},
    {65, "number of media stacks imaged together (low byte)"},
    {66, "image side (low byte)"},
    {70, "portrait loading: 1 yes (low byte)"},
    {72, "unload method"},
    {73, "mainscan position of the edge search in micrometres"},
    {74, "mainscan offset of the edge search"},
    {75, "bit set of stack locations (low byte)"},
    {76, "variable mainscan resolution, fixed point"},
    {77, "sleeve over-impression"},
    {78, "check the image data CRC: 0 no, otherwise yes"},
};

struct Tag {
    int tag;
    bool ignored;
    std::string name;  // as the console prints it after "PARAM: "
};

struct Tables {
    std::string commands;
    std::string tags;
    std::string properties;
};

// Standard output of the firmware, read back from a pipe.
class Console {
  public:
    Console() {
        std::fflush(stdout);
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) std::exit(2);
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        read_ = fds[0];
    }
    std::string Fresh() {
        std::fflush(stdout);
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(read_, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

  private:
    int read_ = -1;
};

char* const* BootArgs() {
    static char a0[] = "tarn", a1[] = "-port=0", a2[] = "-ftpport=0", a3[] = "-telnetport=0";
    static char* argv[] = {a0, a1, a2, a3, nullptr};
    return argv;
}

void Boot() {
    KRN_Boot(4, const_cast<char**>(BootArgs()), Application_Initialize, KRN_CLOCK_VIRTUAL);
    KRN_ClockStep(5);
}

struct Command {
    u16 code;
    std::string name;
    bool traced;
};

std::vector<Command> RegisteredCommands() {
    std::vector<Command> out;
    KRN_RunAsTask([&] {
        for (u16 i = 0; i < WMD_CommandCount; ++i)
            out.push_back({WMD_Commands[i].code, WMD_Commands[i].name, WMD_Commands[i].trace != 0});
    });
    return out;
}

// Offers every tag, alone, to the image-parameter list of image task 0.
std::vector<Tag> ImageTags(Console& console) {
    std::vector<Tag> out;
    KRN_RunAsTask([&] {
        MIC_ImageParams* record = nullptr;
        if (MIC_ImageParamPtrGet(0, &record) != 0 || record == nullptr) std::exit(2);
        for (int tag = 1; tag <= 255; ++tag) {
            MIC_ImageParamDefaultsSet(record);
            const u8 entry[4] = {static_cast<u8>(tag), 2, 0, 1};
            console.Fresh();
            const u16 status = F_ProcessImageParams(1, entry, entry + sizeof entry, record);
            NU_Sleep(2);
            const std::string text = console.Fresh();
            if (status != 0) continue;
            const std::string::size_type at = text.find("PARAM: ");
            if (at == std::string::npos) {
                out.push_back({tag, true, ""});
                continue;
            }
            const std::string::size_type from = at + 7, to = text.find(" = ", from);
            out.push_back({tag, false, text.substr(from, to - from)});
        }
        MIC_ImageParamDefaultsSet(record);
    });
    return out;
}

std::string Hex(u16 code) {
    char text[8];
    std::snprintf(text, sizeof text, "%.4Xh", static_cast<unsigned>(code));
    return text;
}

std::string CommandTable(const std::vector<Command>& plain, const std::vector<Command>& mimid) {
    std::set<u16> always;
    for (const Command& c : plain) always.insert(c.code);
    std::ostringstream s;
    s << "| Code | Hex | Name | Registered | Trace at start |\n|---:|---|---|---|---|\n";
    for (const Command& c : mimid)
        s << "| " << c.code << " | " << Hex(c.code) << " | \"" << c.name << "\" | "
          << (always.count(c.code) != 0 ? "always" : "MIMID option (517)") << " | " << (c.traced ? "on" : "off")
          << " |\n";
    return s.str();
}

std::string TagTable(const std::vector<Tag>& tags, bool* complete) {
    std::ostringstream stored, ignored;
    stored << "| Tag | Console name | Value |\n|---:|---|---|\n";
    std::set<int> seen;
    for (const Tag& t : tags) {
        if (t.ignored) {
            ignored << (ignored.tellp() > 0 ? ", " : "") << t.tag;
            continue;
        }
        seen.insert(t.tag);
        const auto m = kTagMeaning.find(t.tag);
        if (m == kTagMeaning.end()) {
            std::fprintf(stderr, "wslinkdoc: tag %d (\"%s\") has no meaning in the list\n", t.tag, t.name.c_str());
            *complete = false;
            continue;
        }
        stored << "| " << t.tag << " | " << t.name << " | " << m->second << " |\n";
    }
    for (const auto& m : kTagMeaning)
        if (seen.count(m.first) == 0) {
            std::fprintf(stderr, "wslinkdoc: the firmware does not store tag %d any more\n", m.first);
            *complete = false;
        }
    stored << "\nTaken and ignored: " << ignored.str() << ".\n";
    return stored.str();
}

// ---- Device properties, asked over the link --------------------------------------------

struct Answer {
    bool ok;
    u16 code;       // the refusal (0 when answered)
    std::string text;
};

struct PropertyRow {
    GIM_PropertyInfo info;
    Answer idle, plate, image, set;
};

// The media instance and the image id the probes load and plot under.
constexpr u16 kInstance = 5, kImage = 1;

Answer PropertyAsk(wslink::Workstation& ws, u16 command, const GIM_PropertyInfo& info, const std::string* value) {
    std::vector<std::pair<u16, wslink::Bytes>> e = {{16, wslink::Num(info.id)}};
    if (info.indexed != 0) e.emplace_back(17, wslink::Num(1));
    if (value != nullptr) e.emplace_back(18, wslink::Str(*value));
    u16 code = 0;
    const wslink::Bytes r = ws.Answer(command, wslink::Tlv(e), &code);
    if (code == 0xFFFF) {
        std::fprintf(stderr, "wslinkdoc: no answer to %u for property %lu\n", static_cast<unsigned>(command),
                     static_cast<unsigned long>(info.id));
        std::_Exit(2);
    }
    if (code != 0) return {false, code, {}};
    return {true, 0, r.empty() ? std::string() : std::string(r.begin() + 1, r.end())};
}

void PropertyGets(wslink::Workstation& ws, std::vector<PropertyRow>& rows, Answer PropertyRow::*state) {
    for (PropertyRow& r : rows) r.*state = PropertyAsk(ws, 1338, r.info, nullptr);
}

// Lets machine time run until the plate of the instance is on the drum
// (some seconds of it: the simulated operator's manual load).
bool PlateLoaded() {
    return KRN_RunUntil(
        [] {
            u16 instance = 0;
            return MDS_DrumMediaInstanceGet(&instance) == 0 && instance == kInstance;
        },
        20 * 600);
}

// Lets machine time run until the plot of the image has ended (complete or failed).
bool PlotEnded() {
    return KRN_RunUntil(
        [] {
            u8 task = 0;
            if (GIM_ImageTaskIndexFind(kImage, &task) != 0) return false;
            const u16 status = GIM_Tasks[task].status.Status;
            return status == MIC_IMAGE_COMPLETE || status == GIM_IMAGE_ERROR;
        },
        20 * 600);
}

// Every property as a workstation finds it on the default machine, index 1
// for the rows that take one: idle with media slot 1 named, then with a
// plate loaded by "Media Load Start", then while "Plot Start" images it as
// image 1; each "Property Set" writes back what the row read while idle
// (0 for a row that cannot be read).
std::vector<PropertyRow> PropertiesAsked() {
    std::vector<PropertyRow> rows;
    KRN_RunAsTask([&] {
        GIM_PropertyInfo info{};
        for (u16 i = 0; GIM_PropertyInfoGet(i, &info); ++i)
            if (info.id != 0) rows.push_back({info, {}, {}, {}, {}});
    });
    wslink::Workstation ws(WMD_TcpServerPortGet());
    const auto must = [](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "wslinkdoc: %s failed\n", what);
            std::_Exit(2);
        }
    };
    u16 code = 0;
    must(ws.Connected(), "connecting to the link");
    ws.Answer(15, wslink::Hex("03 00 4C"), &code);
    must(code == 0, "Protocol Version");
    ws.Answer(1337, wslink::Tlv({{16, wslink::Num(1001)}, {17, wslink::Num(1)}, {18, wslink::Str("Plate")}}), &code);
    must(code == 0, "naming media slot 1");
    PropertyGets(ws, rows, &PropertyRow::idle);
    for (PropertyRow& r : rows) {
        const std::string value = r.idle.ok ? r.idle.text : "0";
        r.set = PropertyAsk(ws, 1337, r.info, &value);
    }
    const wslink::Bytes instance = wslink::Num(kInstance);
    ws.Answer(1339, wslink::Tlv({{1, instance}, {3, {9}}}), &code);
    must(code == 0, "Media Load Start");
    must(PlateLoaded(), "loading the plate");
    PropertyGets(ws, rows, &PropertyRow::plate);
    // Test pattern 12 over one inch by 10 mm at 2400 dpi.
    ws.Answer(1343,
              wslink::Tlv({{1, instance}, {2, wslink::Num(kImage)}, {25, wslink::Num(2400)}, {26, wslink::Num(2400)},
                           {27, wslink::Num(25400)}, {28, wslink::Num(10000)}, {19, wslink::Num(12)}}),
              &code);
    must(code == 0, "Plot Start");
    PropertyGets(ws, rows, &PropertyRow::image);
    must(PlotEnded(), "plotting image 1");
    ws.Answer(1344, wslink::Tlv({{2, wslink::Num(kImage)}}), &code);
    must(code == 0, "Plot End");
    return rows;
}

std::string Refusal(const Answer& a) { return std::to_string(a.code); }

// What "Property Get" answers: "yes" (in every state asked), the state it
// needs, or the refusal it always gets. A row whose answers fit none of
// these stops the program.
std::string PropertyGetCell(const PropertyRow& r, bool* complete) {
    if (r.idle.ok && r.plate.ok && r.image.ok) return "yes";
    if (r.plate.ok && r.image.ok) return "with a plate on the drum, else " + Refusal(r.idle);
    if (r.image.ok && r.info.indexed != 0 && r.plate.code == r.idle.code)
        return "for an image the device knows (index: its id), else " + Refusal(r.idle);
    if (!r.plate.ok && !r.image.ok && r.plate.code == r.idle.code && r.image.code == r.idle.code)
        return Refusal(r.idle);
    std::fprintf(stderr, "wslinkdoc: no wording for the answers of property %lu (%s): %u, %u, %u\n",
                 static_cast<unsigned long>(r.info.id), r.info.name, static_cast<unsigned>(r.idle.code),
                 static_cast<unsigned>(r.plate.code), static_cast<unsigned>(r.image.code));
    *complete = false;
    return "?";
}

std::string PropertyTable(const std::vector<PropertyRow>& rows, bool* complete) {
    std::ostringstream s;
    s << "| Id | Name | Index (tag 17) | Get | Set |\n|---:|---|---|---|---|\n";
    for (const PropertyRow& r : rows)
        s << "| " << r.info.id << " | " << r.info.name << " | " << (r.info.indexed != 0 ? "required" : "none") << " | "
          << PropertyGetCell(r, complete) << " | " << (r.set.ok ? "yes" : Refusal(r.set)) << " |\n";
    return s.str();
}

// The commands of a machine booted in this process (fresh store, or the
// store an earlier child left), written to `fd`, one "code name trace" line each.
void WriteCommands(int fd, const std::vector<Command>& commands) {
    std::string text;
    for (const Command& c : commands)
        text += std::to_string(c.code) + " " + (c.traced ? "1" : "0") + " " + c.name + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(2);
}

std::vector<Command> ReadCommands(const std::string& text) {
    std::vector<Command> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string::size_type a = line.find(' '), b = line.find(' ', a + 1);
        out.push_back({static_cast<u16>(std::stoul(line.substr(0, a))), line.substr(b + 1), line[a + 1] == '1'});
    }
    return out;
}

// Between the commands and the property table in the child's answer.
constexpr char kPropertiesFollow[] = "\x1e\n";

struct DefaultMachine {
    std::vector<Command> commands;
    std::string properties;
    bool complete;
};

// The default machine's commands and properties, from a child that boots a
// fresh store; the child then stores the MIMID option for the boot that
// follows.
DefaultMachine DefaultMachineAsked() {
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        Boot();
        WriteCommands(fds[1], RegisteredCommands());
        bool complete = true;
        const std::string table = kPropertiesFollow + PropertyTable(PropertiesAsked(), &complete);
        if (write(fds[1], table.data(), table.size()) != static_cast<ssize_t>(table.size())) std::_Exit(2);
        KRN_RunAsTask([] { PRD_OptionStoredSet(kMimidOption, 1); });
        std::_Exit(complete ? 0 : 3);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3))
        std::exit(2);
    const std::string::size_type split = text.find(kPropertiesFollow);
    if (split == std::string::npos) std::exit(2);
    return {ReadCommands(text.substr(0, split)), text.substr(split + std::strlen(kPropertiesFollow)),
            WEXITSTATUS(status) == 0};
}

std::string Block(const std::string& name, const std::string& body) {
    return "<!-- BEGIN " + name + " -->\n" + body + "<!-- END " + name + " -->";
}

// Replaces the block of `name` in `doc`; false when the markers are missing.
bool Replace(std::string* doc, const std::string& name, const std::string& body) {
    const std::string begin = "<!-- BEGIN " + name + " -->", end = "<!-- END " + name + " -->";
    const std::string::size_type a = doc->find(begin), b = doc->find(end);
    if (a == std::string::npos || b == std::string::npos || b < a) return false;
    doc->replace(a, b + end.size() - a, Block(name, body));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc >= 3 ? argv[1] : "";
    if (!(argc == 1 || (argc == 3 && (mode == "--check" || mode == "--write")))) {
        std::fprintf(stderr, "usage: wslinkdoc [--check FILE | --write FILE]\n");
        return 2;
    }
    // The document is named from the caller's folder.
    const std::string doc_path = argc == 3 ? std::filesystem::absolute(argv[2]).string() : "";
    // The firmware writes its store in a scratch folder, and its console is
    // read here: the tables go to the real standard output.
    char dir[] = "/tmp/tarn-wslinkdoc-XXXXXX";
    if (mkdtemp(dir) == nullptr || chdir(dir) != 0) return 2;
    const int out = dup(STDOUT_FILENO);
    const DefaultMachine plain = DefaultMachineAsked();
    Console console;
    Boot();
    const std::vector<Command> mimid = RegisteredCommands();
    bool complete = plain.complete;
    const Tables tables{CommandTable(plain.commands, mimid), TagTable(ImageTags(console), &complete),
                        plain.properties};
    const std::string cleanup = std::string("rm -rf ") + dir;
    if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "wslinkdoc: could not remove %s\n", dir);
    FILE* report = fdopen(out, "w");
    int result = complete ? 0 : 1;
    if (argc == 1) {
        std::fprintf(report, "%s\n\n%s\n\n%s\n", Block("commands", tables.commands).c_str(),
                     Block("image-tags", tables.tags).c_str(), Block("properties", tables.properties).c_str());
    } else {
        std::ifstream in(doc_path);
        std::stringstream text;
        text << in.rdbuf();
        const std::string doc = text.str();
        std::string wanted = doc;
        for (const auto& [name, body] : {std::pair<const char*, const std::string&>{"commands", tables.commands},
                                         {"image-tags", tables.tags},
                                         {"properties", tables.properties}}) {
            const std::string before = wanted;
            if (!Replace(&wanted, name, body)) {
                std::fprintf(stderr, "wslinkdoc: %s has no %s block\n", argv[2], name);
                result = 1;
            } else if (mode == "--check" && wanted != before) {
                std::fprintf(stderr, "wslinkdoc: the %s block of %s differs from the firmware; it should read:\n%s\n",
                             name, argv[2], Block(name, body).c_str());
                result = 1;
            }
        }
        if (mode == "--write" && result == 0 && wanted != doc) {
            std::ofstream(doc_path) << wanted;
            std::fprintf(report, "wslinkdoc: %s updated\n", argv[2]);
        }
    }
    std::fflush(report);
    std::_Exit(result);
}
