// One table over the monitor's command tree: every line that acts on a
// device, an image task, the camera, the pattern generator or the plate,
// typed under each holder of those (a link plot while it images, an image
// job while it images, a link load, a link unload, a flush, a console plot's
// camera edge search from its prepare). A line that would take what the
// holder holds is refused ("*** Command Failed: <code>") with nothing
// changed; a line that only reads, or sets what the holder does not read,
// runs. Either way the holder ends as it would have without the line.
// The whole firmware runs on the virtual clock, one firmware per holder.
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <algorithm>
#include <cstring>

#include "Core/MOP/MOPPRIV.h"
#include "Job/GIM/GIM.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/MIC/MIC.h"
#include "Job/WMD/WMD.h"
#include "MDH/MDHCTP.h"
#include "Machine/CRG/CRG.h"
#include "Media/MDH/MDH.h"
#include "Prd/PRD.h"
#include "support/FIRMWAREBOOT.h"
#include "support/LINKMEDIA.h"
#include "support/MEDIASLOT.h"
#include "support/WSLINK.h"

namespace {

using linkmedia::InstanceTag;
using linkmedia::MediaLoad;
using linkmedia::MediaState;
using linkmedia::PlateLoaded;
using wslink::Bytes;
using wslink::Hex;

constexpr u32 D = PRD_HOLD_DRUM;
constexpr u32 C = PRD_HOLD_CARRIAGE;
constexpr u32 H = PRD_HOLD_HEAD;
constexpr u32 P = PRD_HOLD_PLATE;
constexpr u32 M = PRD_HOLD_CAMERA;
constexpr u32 G = PRD_HOLD_PATTERN;
constexpr u32 T = PRD_HOLD_IMAGE_TASK;
constexpr u32 DCH = D | C | H;
constexpr u32 ALL = DCH | P | M | G | T;

// A line of the command tree and what it would take: 0 for a line that only
// reads, or sets what no running holder reads. A line that takes any of
// what a holder holds is refused under it; one that takes only what the
// holder does not hold has no cell under it (it would change the machine
// for the holders after it).
constexpr u8 kBoth = 0, kFeedOnly = 1, kDefaultOnly = 2;
struct Row {
    const char* line;
    u32 takes;
    // A line that takes nothing may still end with its own failure, the
    // same under any holder or none (the simulated head is off line).
    const char* own_end = "*** Command Complete";
    // The machines the line is typed on: both, the autoloader + MCU
    // machine's feed alone (the cassette, picker and fetcher trees and the
    // bays), or the default machine alone (the plate door).
    u8 machines = kBoth;
};
constexpr const char* kHeadOffLine = "*** Command Failed: 44532";
// A line of the autoloader + MCU machine's feed.
constexpr Row FeedRow(const char* line, u32 takes) { return {line, takes, "*** Command Complete", kFeedOnly}; }

const Row kRows[] = {
    // Reading only.
    {"drum", 0}, {"drum cshow", 0}, {"drum vac", 0}, {"carriage", 0}, {"carriage irq", 0}, {"brake", 0},
    {"tac", 0}, {"pll", 0}, {"plot", 0}, {"plot sequence", 0}, {"plot edge", 0}, {"image", 0},
    {"image params", 0}, {"image parm", 0}, {"group", 0}, {"head", 0}, {"head status", 0, kHeadOffLine}, {"laser", 0, kHeadOffLine},
    {"camera", 0}, {"edgecam", 0}, {"engine", 0}, {"loaded", 0}, {"media", 0}, {"gim", 0}, {"gim drum", 0},
    {"gim carriage", 0}, {"suspend", 0}, {"scheduler debug", 0}, {"safety", 0}, {"door", 0}, {"debris", 0},
    {"tdpc cv2", 0}, {"tsp", 0}, {"strobe", 0}, {"sim", 0}, {"flyoff", 0}, {"mpi", 0},
    // Settings for the next plot or the console's own output.
    {"plot shift 0", G}, {"plot series disable", 0}, {"plot label default", G}, {"plot debug level 0", 0},
    {"image stats clear", 0}, {"statuslights off", 0},
    // The drum, its brake, vacuum and tach.
    {"drum idle", D}, {"drum init", D}, {"drum stop", D}, {"drum static", D}, {"drum spin 50", D},
    {"drum stopat 10", D}, {"drum sstopat 10", D}, {"drum move 90", D}, {"drum smove 90 50 s", D},
    {"drum torque 1", D}, {"brake on", D}, {"tac on", D}, {"tac off", D},
    {"drum vac init", D | P}, {"drum vac off", P}, {"drum vac on", P},
    // The carriage.
    {"carriage idle", C}, {"carriage init", C}, {"carriage stop", C}, {"carriage move 10", C},
    {"carriage moveto 100", C}, {"carriage run", C}, {"carriage plot 100 10 300 0", C},
    {"carriage irq enable", C},
    // The head, its lasers, focus and shutter.
    {"reset head", H}, {"head reset", H}, {"head recover", H}, {"head init", 0, "Error: TBD"}, {"head edge on", H},
    {"head install on", H}, {"head nvs", H}, {"head bp on", H}, {"head flatten", H}, {"head stream on", H},
    {"head power", H}, {"head sample laser", H}, {"laser off", H}, {"laser idle", H}, {"laser on", H},
    {"laser current 10", H}, {"laser test", H}, {"focus off", H}, {"focus cal", H}, {"focus laser off", H},
    {"focus lpos on 0", H}, {"focus lpos off", H}, {"shutter close", H}, {"shutter open", H}, {"spot full", H},
    {"spot off", H}, {"spot 100", H}, {"stroke init", H}, {"stroke save", H}, {"scorr init", H},
    {"scorr save", H}, {"head nvs checksum", H}, {"head mask on 3", H}, {"laser ship", H},
    {"focus position", 0, kHeadOffLine}, {"head version", 0, kHeadOffLine},
    {"stroke profile", H}, {"yeh plot command abort", H}, {"yeh write laser mode off", H},
    {"yeh focus mode off", H}, {"yeh focus laser off", H}, {"yeh shutter control internal close", H},
    {"yeh edge mode off", H}, {"yeh edge reset", H}, {"yeh head command standby", H},
    {"yeh stroke cal initiate", H}, {"debris all off", H}, {"debris blower off", H},
    // The plot controller's sequences.
    {"head position 10 50", DCH | P}, {"plot init", DCH}, {"plot pattern 12 10 100", DCH | P | G},
    {"plot headtest 100", DCH | P | G}, {"edge test", DCH | P}, {"edge stop", DCH}, {"stroke cal", DCH | P},
    // The loop and the pattern generator.
    {"pll off", G}, {"pll on", G}, {"tdpc tpg 12 2400 448 2400", G}, {"tdpc cv2 reset", G},
    {"tsp start", G}, {"tsp 0 disable", G},
    // The camera, its strobes and the edge engine.
    {"camera on", M}, {"camera off", M}, {"camera video on", M}, {"camera video off", M}, {"video on", M},
    {"video off", M}, {"strobe now", M}, {"strobe at position 10", M}, {"strobe test", M}, {"ced manual", M},
    {"ced api prepare", M}, {"ced api start", M}, {"ced api cont", M}, {"ced api abort", M},
    // The plate and the media handler.
    {"load", D | C | P}, {"unload", D | C | P}, {"loaded force none", P}, {"loaded force t 300", P},
    {"init", D | C | P}, {"engine init", D | P}, {"engine release", D | P}, {"engine cancel", D | P},
    {"engine set unload", P}, {"engine moveto lec", D | P}, {"engine moveto tec", D | P},
    {"engine moveto park", D | P}, {"engine moveto load", D | P}, {"engine moveto unload", D | P}, {"lec init", P}, {"lec on", P}, {"lec off", P},
    {"tec init", P}, {"tec on", P}, {"tec off", P}, {"tec unlock", P}, {"tec getclamp", D | P},
    {"tec putclamp", D | P}, {"roller on", P}, {"roller off", P}, {"balancer init", D | P}, {"backbone init", P},
    {"platedoor init", P, "*** Command Complete", kDefaultOnly}, {"registration drive0 on", P},
    // The image tasks.
    {"image start", T}, {"image update", T}, {"image cancel", T}, {"image cancel taskid 0", T},
    {"image end", T}, {"image end taskid 0", T}, {"group start 0 1 1", T}, {"group end 0", T},
    // The autoloader's feed: what arms or drives before it sends, the
    // cassette's own mechanisms, and a bay's record.
    FeedRow("cassette stop", P), FeedRow("cassette position 2", P), FeedRow("picker pickstart", P),
    FeedRow("fetcher prepare", P), FeedRow("cassette door open", P), FeedRow("cassette casseject", P),
    FeedRow("cassette cartpin up", P), FeedRow("bay 1 load 5 m 1030 s 800 t 300 mi 1", P),
    // Simulation switched off under a holder takes the device it simulates.
    {"sim camera disable", M}, {"sim head disable", H}, {"sim car disable", C}, {"sim drum disable", D},
    {"sim engine disable", D | P}, {"sim mh disable", P},
    // The plot controller, the head, the drum, the carriage, the camera and
    // the data path, more of their lines.
    // Reading.
    {"drum etrace", 0}, {"drum etrace show", 0}, {"drum patch", 0}, {"drum sim", 0}, {"carriage data", 0},
    {"carriage headclean", 0}, {"carriage sim", 0}, {"carriage table", 0}, {"camera benchmode", 0},
    {"camera dev", 0}, {"camera simedge", 0}, {"ced status", 0}, {"ced time", 0},
    {"edgecam calib", 0}, {"edgecam calib status", 0}, {"debris 1", 0}, {"debris airjet", 0},
    {"debris blower", 0, "*** Command Failed: 33701"}, {"debris debug", 0}, {"debris options", 0}, {"dtl diag", 0}, {"mpi diag", 0},
    {"rif res", 0}, {"rif ver", 0}, {"gc", 0}, {"gim cds", 0}, {"gim edge", 0}, {"gim latch", 0}, {"image stats", 0},
    {"image params taskid 0", 0}, {"image parm scanlines", 0}, {"lca", 0}, {"lca irq", 0}, {"lca fwdbg", 0},
    {"lca trace dump", 0}, {"lca bstrace dump", 0}, {"lca spddump", 0}, {"mode", 0}, {"ovwr mask start", 0},
    {"ovwr mask end", 0}, {"ovwr mask loc", 0}, {"pll stats", 0}, {"pll stats 5", 0}, {"plot balance", 0},
    {"plot crc", 0}, {"plot debug", 0}, {"plot focus", 0}, {"plot gapless", 0}, {"plot gc", 0},
    {"plot label", 0}, {"plot moffset", 0}, {"plot ortho", 0}, {"plot polarity", 0}, {"plot scale", 0},
    {"plot seam", 0}, {"plot series", 0}, {"plot shift", 0}, {"plot stroke", 0}, {"plot time", 0}, {"sim all", 0},
    {"sim camera", 0}, {"sim car", 0}, {"sim drum", 0}, {"sim engine", 0}, {"sim head", 0}, {"sim mh", 0},
    {"tdpc diag", 0}, {"tdpc fwunpacker", 0}, {"tdpc log display", 0}, {"tdpc patterns", 0}, {"tsp 0", 0},
    {"cv2", 0}, {"head mask", 0, kHeadOffLine}, {"head status focus", 0, kHeadOffLine},
    {"head status lvd", 0, kHeadOffLine}, {"head status lvd io register 0", 0, kHeadOffLine},
    {"head stats bp", 0, kHeadOffLine}, {"head stats media", 0, kHeadOffLine}, {"head debug stack", 0, kHeadOffLine},
    {"head debug interrupt", 0, kHeadOffLine}, {"head debug heap", 0, kHeadOffLine},
    {"head debug stats", 0, kHeadOffLine}, {"head debug trace dump", 0, kHeadOffLine},
    {"head debug structure 0", 0, kHeadOffLine}, {"head debug ram 0 16", 0, kHeadOffLine},
    {"head debug bank 0 16", 0, kHeadOffLine}, {"head debug nvs 0 16", 0, kHeadOffLine},
    {"head interval 0", 0, kHeadOffLine}, {"scorr", 0, kHeadOffLine}, {"scorr pixel pair 0", 0, kHeadOffLine},
    {"stroke", 0, kHeadOffLine}, {"stroke config", 0, kHeadOffLine}, {"stroke pixel pair 0", 0, kHeadOffLine},
    {"yeh head environment", 0}, {"yeh head compatible", 0},
    {"yeh head state", 0}, {"yeh head info", 0}, {"yeh write laser state", 0},
    {"yeh write laser info", 0}, {"yeh stroke cal state", 0},
    {"yeh stroke cal required", 0}, {"yeh focus state", 0},
    {"yeh edge info", 0}, {"yeh fault state", 0}, {"yeh media query Plate", 0},
    {"yeh media block read 1", 0, "*** Command Failed: 44517"}, {"yeh test data state", 0},
    {"yeh test crc state", 0}, {"yeh property read 1", 0, "*** Command Failed: 44525"},
    {"yeh property read 1 1", 0, "*** Command Failed: 44525"}, {"yeh log plots", 0, "*** Command Failed: 44523"},
    // Records, switches of what nothing drives, and the console's own choice.
    {"carriage data off", 0}, {"carriage sim enable", 0}, {"drum sim enable", 0}, {"lca irq reset", 0}, {"lca load", 0},
    {"lca trace disable", 0}, {"lca bstrace disable", 0}, {"tdpc diag clear", 0}, {"tdpc log clear", 0},
    {"plot balance 10", 0}, {"plot time reset", 0}, {"gim cds reset", 0}, {"gim edge reset", 0},
    {"gim lamp 1 off", 0}, {"gim latch 0 trigger", 0}, {"gim bypassprompt ignore", 0}, {"image taskid 0", 0},
    {"sim saveall", 0}, {"ovwr", 0}, {"ovwr list", 0}, {"ovwr disable", 0}, {"ovwr load 1", 0}, {"ovwr dump 1", 0},
    {"ovwr verify", 0},
    // The drum, the carriage and their state machines on the workstation's side.
    {"drum move 90 50", D}, {"drum move 90 50 s", D}, {"drum smove 90", D}, {"drum smove 90 50", D},
    {"drum patch 0", D}, {"tac on 100", D}, {"gim drum error", D}, {"gim drum reset", D},
    {"carriage moveto 100 50", C}, {"carriage headclean disable", C}, {"gim carriage reset", C},
    {"head position 10", DCH | P}, {"plot pattern 12", DCH | P | G}, {"plot pattern 12 10", DCH | P | G},
    {"plot headtest", DCH | P | G}, {"sim all enable", DCH | P},
    // The head.
    {"focus cal error", H}, {"shutter close hw", H}, {"spot 0 pixel width 2", H}, {"head bp", H},
    {"head bp bp current 1", H}, {"head flatten flatten scale 100", H}, {"head install on thickness 300", H},
    {"head mask save", H}, {"head nvs head", H}, {"head power full", H}, {"head reset lvd", H},
    {"head stats bp hold current 1", H}, {"head stats dtd 10", H}, {"head stats media init slots 1", H},
    {"head stats media init slots 1 2", H}, {"head status lvd io register 0 register value 0", H},
    {"scorr init scorr value 0", H}, {"scorr init scorr value 0 scorr slope 0", H},
    {"scorr pixel pair 0 scorr value 0", H}, {"stroke init stroke value 33", H},
    {"stroke pixel pair 0 stroke value 1", H}, {"cv2 string help", H}, {"debris 1 off", H}, {"debris airjet off", H},
    {"yeh head mode binary", H}, {"yeh head mode binary corvid 2", H}, {"yeh head mode binary obx", H},
    {"yeh focus cal reflect", H}, {"yeh focus ramp 0 0 0 0", H}, {"yeh lv pattern 0", H}, {"yeh lv pattern off", H},
    {"yeh media block write 1", H}, {"yeh media set Plate", H}, {"yeh media slot 1 Plate", H},
    {"yeh plot config tpg 12 high label", H}, {"yeh property write 1 5", H}, {"yeh property write 1 5 1", H},
    {"yeh setup head position automatic", H}, {"yeh setup head position manual off", H},
    {"yeh setup head position install off", H}, {"yeh test crc reset", H}, {"yeh test crc reset 0F", H},
    {"yeh test data mode disable", H}, {"yeh test data reset", H},
    // The data path, the loop's pattern generator, and what every plot reads
    // as it runs: its resolution, newline window, shift and scale,
    // corrections, edge, label and focus learns.
    {"mode 1", G}, {"mode dpi 2400", G}, {"mode dpi 2400 2400", G}, {"mode vmr 2400 2400", G}, {"nl 10 100", G},
    {"lca fwdbg 0", G}, {"ovwr mask start 0", G}, {"ovwr mask end 0", G}, {"ovwr mask loc 0", G},
    {"scanline read 0", G}, {"scanline read 0 0", G}, {"scanline read 0 0 4", G}, {"scanline write 0 0 0", G},
    {"plot shift 0 0", G}, {"plot scale 0", G}, {"plot scale 0 0", G}, {"plot ortho disable", G},
    {"plot gc disable", G}, {"plot gc tempcomp disable", G}, {"plot gc rotation disable", G},
    {"plot gc scaling disable", G}, {"plot edge disable", G}, {"plot edge position 150", G},
    {"plot label text", G}, {"plot crc disable", G}, {"plot crc value 0", G}, {"plot focus learns 2", G},
    {"tdpc cv2 16", G}, {"tdpc fwunpacker disable", G}, {"tsp 0 clear", G}, {"tsp pesel disable", G},
    {"tsp scanlines 10", G}, {"tsp test", G}, {"tsp test 10 1 100", G},
    // The camera, its strobes and the edge search's calibration.
    {"camera benchmode disable", M}, {"camera simedge pixels 360", M}, {"strobe at position 10 tach", M},
    {"strobe benchtest position 10", M}, {"strobe duration us 20", M}, {"strobe duration us 20 override", M},
    {"strobe intensity counts 4", M},
    {"edgecam calib cancel", M}, {"edgecam calib ms", M}, {"edgecam calib ms degrees", M},
    {"edgecam calib ms degrees 10", M}, {"edgecam calib ms degrees 10 crg", M},
    {"edgecam calib ms degrees 10 crg 100", M}, {"edgecam calib ss", M}, {"edgecam calib ss edge_pos", M},
    {"edgecam calib ss edge_pos 10", M},
    // The image tasks.
    {"image parm scanlines 448", T}, {"image parm scanlines default", T}, {"image start datapending", T},
    {"image start mediapending", T}, {"image start mainscan 600000", T}, {"image start mainscan 600000 datapending", T},
    {"image start mainscan 600000 mediapending", T}, {"image start taskid 0", T},
    {"image start taskid 0 datapending", T}, {"image start taskid 0 mediapending", T},
    {"image start taskid 0 mainscan 600000", T}, {"image start taskid 0 mainscan 600000 datapending", T},
    {"image start taskid 0 mainscan 600000 mediapending", T}, {"image update dataready", T},
    {"image update loaded", T}, {"image update taskid 0", T}, {"image update taskid 0 dataready", T},
    {"image update taskid 0 loaded", T}, {"group start 0 1 1 2", T}, {"group start 0 1 1 2 2", T},

    // The engine, the plate's clamps and tables on the drum, the scheduler
    // and the operator's answers to a suspended job.
    // Reading only: the media handler's, the scheduler's and the machine's
    // displays.
    {"mh", 0}, {"mh cycletest", 0}, {"mhmedia", 0}, {"engine accuracy", 0}, {"engine step", 0}, {"engine fail", 0},
    {"backbone", 0}, {"balancer", 0}, {"roller", 0}, {"tec", 0}, {"lec", 0}, {"registration", 0},
    {"platedoor", 0, "*** Command Complete", kDefaultOnly}, {"scheduler", 0}, {"scheduler 5", 0},
    {"scheduler mediatypes", 0}, {"scheduler stats", 0}, {"scheduler cycletest", 0}, {"performance", 0},
    {"statuslights", 0}, {"abort faults", 0}, {"safety abortfn", 0}, {"safety events", 0}, {"safety move", 0},
    {"safety spin", 0}, {"fans", 0}, {"analog", 0}, {"system", 0}, {"product", 0},
    // The simulated thermistors give no reading to convert.
    {"temp", 0, "*** Command Failed: 45238"},
    // An operator's answer goes to the prompt of the suspended holder, the
    // holder's own road; with no prompt shown it is refused and nothing moves.
    {"resume", 0, "Not currently suspended"}, {"release", 0, "Not currently suspended"},
    {"eject", 0, "Not currently suspended"}, {"cancel", 0, "Not currently suspended"},
    {"leave", 0, "Not currently suspended"}, {"leave on", 0, "Not currently suspended"},
    {"media removed", 0, "Not currently suspended"},
    // With no abort and no flyoff standing, clearing them starts nothing.
    {"abort clear", 0}, {"a clear", 0}, {"flyoff clear", 0},
    // The engine's sequences and actuators: every one clamps, frees, turns
    // or moves what holds the plate on the drum.
    {"engine ainit", D | P}, {"engine aloadstart", D | P}, {"engine aloadmiddle", D | P}, {"engine aloadend", D | P},
    {"engine aunloadprepare", D | P}, {"engine aunloadstart", D | P}, {"engine aunloadend", D | P},
    {"engine set lecpos", D | P}, {"engine set bmforwardoff", D | P}, {"engine set bmcenterforwardoff", D | P},
    {"engine set bmbackoff", D | P}, {"engine moveto roller", D | P}, {"engine moveto truepark", D | P},
    {"engine moveto unload m 1030", D | P}, {"engine moveto unload s 800", D | P},
    {"engine moveto unload t 300", D | P}, {"engine moveto unload i 1", D | P},
    {"engine moveto unload mi 1", D | P}, {"engine time", D | P}, {"engine test", D | P},
    {"engine step enable", D | P},
    {"backbone horizontalload", P}, {"backbone horizontalunload", P}, {"backbone tiltedload", P},
    {"backbone tiltedunload", P}, {"balancer balance", D | P}, {"balancer balance m 1030", D | P},
    {"balancer balance s 800", D | P}, {"balancer balance t 300", D | P}, {"balancer balance i 1", D | P},
    {"balancer balance ms 1", D | P}, {"balancer extendAway", D | P}, {"balancer extendHome", D | P},
    {"balancer retractAway", D | P}, {"balancer retractHome", D | P}, {"balancer find", D | P},
    {"lec on force", P}, {"lec offcont", P}, {"tec getclamp force", D | P}, {"tec getclamp park", D | P},
    {"tec getclamp saved", D | P}, {"tec getclamp servicepark", D | P}, {"tec putclamp force", D | P},
    {"tec putclamp servicepark", D | P}, {"roller init", P}, {"registration drive1 on", P},
    {"registration drive2 on", P}, {"platedoor open", P, "*** Command Complete", kDefaultOnly},
    // The head's media settings, a plot-controller sequence of their own.
    {"media 1", H},
    // Settings a running holder reads as it runs, typed in every form of
    // `set` and `prm` that writes one, each group under the holders that read
    // it: the plot its geometry (and the pins and drum midpoint `gc init`
    // reloads) swath by swath, the drum servo and the carriage their limits
    // and the scale they move by, the media handler its media, bays, exits
    // and mechanisms at each step of a job.
    {"set gc Sscale 7", G}, {"set gc Sscale 7 s", G}, {"set gc PinLoc 1 value 700", G},
    {"set gc PinLoc 1 value 700 s", G}, {"set gc SscanGapMin 30.5", G}, {"set gc SscanGapMin 30.5 s", G},
    {"set gc StrokeShear 1", G}, {"gc init", G}, {"set drum MaxVel 10", D}, {"set carriage Pitch 2", C},
    {"set carriage Mspeed 100", C}, {"set bay copy 1 MediaQuantity 5", P}, {"set bay copy 1 MediaQuantity 5 s", P},
    {"set exit copy 1 Velocity 1 value 2", P}, {"set exit copy 1 Velocity 1 value 2 s", P},
    {"set mhmedia copy 1 Name Other", P}, {"set mhmedia copy 1 Name Other s", P}, {"set mh LoadVel 5", P},
    {"set mhauto FetcherGain 1.5", P}, {"prm drum MaxVel default", D}, {"prm drum MaxVel default s", D},
    {"prm drum MaxVel all default", D}, {"prm drum MaxVel all default s", D}, {"prm drum MaxVel all value 10", D},
    {"prm drum MaxVel all value 10 s", D}, {"prm drum MaxVel 10", D}, {"prm drum MaxVel 10 s", D},
    {"prm carriage Pitch 1 value 2", C}, {"prm carriage Pitch 1 value 2 s", C}, {"prm carriage Pitch 2.5", C},
    {"prm carriage Pitch 2.5 s", C}, {"prm carriage copy 1 Mspeed default", C},
    {"prm carriage copy 1 Mspeed default s", C}, {"prm carriage copy 1 Mspeed all default", C},
    {"prm carriage copy 1 Mspeed all default s", C}, {"prm carriage copy 1 Mspeed all value 100", C},
    {"prm carriage copy 1 Mspeed all value 100 s", C}, {"prm carriage copy 1 Mspeed 100", C},
    {"prm carriage copy 1 Mspeed 100 s", C}, {"prm mh copy 1 LoadVel 1 value 5", P},
    {"prm mh copy 1 LoadVel 1 value 5 s", P}, {"prm mhmedia copy 1 Name Other", P},
    {"prm mhmedia copy 1 Name Other s", P}, {"prm gc copy 1 Sscale 7", G},
    // The edge strips a plot turns the drum to as each plate comes, and the
    // focus learns' count, start and plate check it reads there; the camera
    // search's scale and offsets, read at each field it grabs; a medium's
    // own settings, whose name the media handler looks up again at a load's
    // steps; the plate-on-the-drum record; the drum's speed limit taken at
    // each spin and the flyoff latch the media handler looks at; a punch
    // request's actuators, motors and positions.
    {"set edge DrumPos 10", G}, {"prm edge DrumPos2 10 s", G}, {"set focus LearnSkip 1", G},
    {"prm focus LearnMarginAdjust 5", G}, {"set edgecam Enable 1", M}, {"set edgecam Scale 1 value 10.0", M},
    {"set media copy 1 Name Other", P}, {"prm media copy 1 Sscale 5 s", P}, {"set mds copy 1 LastMainScan 700", P},
    {"set prd DrumSpeedSafety 100", D | P}, {"set punch copy 1 ActuatorExtend PUN_Out", P},
    {"set punchgroup copy 1 Offset 5", P}, {"punch group 1 name Other", P}, {"punch group 1 motors 1", P},
    {"punch group 1 positions 1", P}, {"punch group 1 offset 5", P},
    // What is written to the head itself and what the head manager and its
    // interface ask it by, and the debris removal's limits, read at each of
    // its samples while it runs beside the head.
    {"set head fshift 1", H}, {"set hdm copy 1 bmcurve 5", H}, {"set hdp rt 5", H}, {"set hms copy 1 plots 5", H},
    {"set servo_stat noseslp 5", H}, {"set hmgr BlpOffset 5", H}, {"set ehi tstk 10", H},
    {"set debris FlowMin 5", H},
    // Settings no running holder reads: the resolution modes a `mode` line
    // picks from (a running plot keeps the resolution it was given), the
    // image jobs' counts, the status lights' reminder, and the network's,
    // the pattern generator's data link and the board's settings, taken at
    // the next start.
    {"set mode copy 4 MscanDuplicate 2", 0}, {"set image Success 5", 0}, {"set statuslights PlotCompleteReminder 5", 0},
    {"set net BootpStartup 0", 0}, {"set tdpc Datalink 1", 0}, {"set tarnx BootpDlMainFw 0", 0},
    // The link's property road, from the console: what the plot reads of
    // its swaths, scanlines, stroke and mainscan, its raster CRC and its
    // adjustment switches, and the head's settings.
    {"property write 57 1 0 2", G}, {"property write 58 1 0 2", G}, {"property write 59 0 0 2", G},
    {"property write 97 1 0 2", G}, {"property write 98 1 0 2", G}, {"property write 45 1 0 2", G},
    {"property write 2007 0 0 1", G}, {"property write 2008 0 0 1", G}, {"property write 3000 0 0 5", H},
    {"property write 1024 1 0 5", H}, {"property write 1025 1 0 5", H}, {"property write 1026 1 0 5", H},
    // A medium's settings: those kept here (its name the media handler
    // looks up again), and the head's, read by the medium in use as it
    // images.
    {"property write 1001 1 0 Other", P}, {"property write 1006 1 0 Blue", P}, {"property write 1008 1 0 1", P},
    {"property write 1013 1 0 2", P}, {"property write 1017 1 0 1", P}, {"property write 1020 1 0 5", P},
    {"property write 1021 1 0 5", P}, {"property write 1022 1 0 1", P}, {"property write 1023 1 0 1", P},
    {"property write 1002 1 0 5", H}, {"property write 1003 1 0 5", H}, {"property write 1004 1 0 5", H},
    {"property write 1005 1 0 5", H}, {"property write 1007 1 0 5", H}, {"property write 1009 1 0 5", H},
    {"property write 1012 1 0 5", H}, {"property write 1027 1 0 5", H}, {"property write 1028 1 0 5", H},
    {"property write 1029 1 0 5", H}, {"property write 1030 1 0 5", H},
    // Raw storage written, deleted or erased under the parameters: each
    // parameter is read from its stored record when asked for, whichever
    // holder asks.
    {"stg write ram 1401 00 00 00 00", ALL}, {"stg write flash 1401 00", ALL}, {"stg write temp 1401 00", ALL},
    {"stg delete ram 1401", ALL}, {"stg delete flash 1401", ALL}, {"stg delete temp 1401", ALL},
    {"stg erase ram", ALL}, {"stg erase flash", ALL}, {"stg erase temp", ALL},
    // Masking a status flag bypasses its point, as the scanner's bypass.
    {"mask on 1", DCH | P}, {"mask off all", DCH | P},
    // The scheduler's requests: a load, an unload or an init of the media
    // handler, typed with each of their arguments (each its own command),
    // would clamp over, take off or re-initialise the plate; forcing the
    // drum's record changes the plate the holder works on.
    {"load 1030", D | C | P}, {"load 1030 800", D | C | P}, {"load 1030 800 300", D | C | P},
    {"load calibrate", D | C | P}, {"load e 1", D | C | P}, {"load i 1", D | C | P}, {"load is 0", D | C | P},
    {"load m 1030", D | C | P}, {"load manual", D | C | P}, {"load mi 1", D | C | P}, {"load p 1", D | C | P},
    {"load s 800", D | C | P}, {"load t 300", D | C | P}, {"load uauto", D | C | P}, {"load umanual", D | C | P},
    FeedRow("load bay 1", D | C | P), FeedRow("load r 0", D | C | P),
    {"unload 1030", D | C | P}, {"unload 1030 800", D | C | P}, {"unload 1030 800 300", D | C | P},
    {"unload auto", D | C | P}, {"unload e 1", D | C | P}, {"unload i 1", D | C | P}, {"unload is 0", D | C | P},
    {"unload m 1030", D | C | P}, {"unload manual", D | C | P}, {"unload mi 1", D | C | P},
    {"unload p 1", D | C | P}, {"unload s 800", D | C | P}, {"unload t 300", D | C | P},
    FeedRow("unload r 0", D | C | P),
    {"init 1030", D | C | P}, {"init 1030 800", D | C | P}, {"init 1030 800 300", D | C | P},
    {"init auto", D | C | P}, {"init e 1", D | C | P}, {"init i 1", D | C | P}, {"init is 0", D | C | P},
    {"init m 1030", D | C | P}, {"init manual", D | C | P}, {"init mi 1", D | C | P}, {"init s 800", D | C | P},
    {"init t 300", D | C | P},
    {"loaded force", P}, {"loaded force e 1", P}, {"loaded force i 1", P}, {"loaded force is 0", P},
    {"loaded force m 1030", P}, {"loaded force manual", P}, {"loaded force mi 1", P}, {"loaded force p 1", P},
    {"loaded force s 800", P}, {"loaded force uauto", P}, {"loaded force umanual", P},
    FeedRow("loaded force bay 1", P), FeedRow("loaded force r 0", P),

    // The autoloader's feed mechanisms: cassette, picker, fetcher, the load
    // and unload tables, the punch, the ejector and their steppers.
    // Their displays, a processor's forced-failure step, and a step of a
    // sequence that single-steps (the holder's own, which it waits for).
    FeedRow("cassette", 0), FeedRow("picker", 0), FeedRow("fetcher", 0), FeedRow("loadtable", 0),
    FeedRow("unloadtable", 0), FeedRow("ejector", 0), FeedRow("plenum", 0), FeedRow("ssr", 0),
    FeedRow("cassette fail", 0), FeedRow("picker fail", 0), FeedRow("fetcher fail", 0), FeedRow("loadtable fail", 0),
    FeedRow("unloadtable fail", 0), FeedRow("ejector fail", 0), FeedRow("cassette step", 0), FeedRow("picker step", 0),
    FeedRow("fetcher step", 0), FeedRow("loadtable step", 0), FeedRow("unloadtable step", 0),
    FeedRow("ejector step", 0), FeedRow("cassette slipsheet", 0), FeedRow("bay", 0), FeedRow("bay 1", 0),
    FeedRow("bay info", 0), FeedRow("hwconfig platewidthsensor", 0), FeedRow("hwconfig newplatewidthmeasure", 0),
    FeedRow("hwconfig newfloat", 0), FeedRow("hwconfig platedetectsensor", 0),
    FeedRow("hwconfig mcuflushplateloading", 0), FeedRow("hwconfig platestackmeasure", 0),
    FeedRow("hwconfig newslipsheetmirror", 0), FeedRow("hwconfig newejector", 0),
    FeedRow("hwconfig tepushregistration", 0),
    // Their motions, cups, vacuum, sequences, cancels and releases, the
    // settings their sequences read as they run, a bay's record and the
    // hardware build flags.
    FeedRow("cassette in 1", P), FeedRow("cassette up", P), FeedRow("cassette up slow", P),
    FeedRow("cassette cancel", P), FeedRow("cassette casslock", P), FeedRow("cassette init", P),
    FeedRow("cassette load 1", P), FeedRow("cassette move 1", P), FeedRow("cassette move 1 pick up", P),
    FeedRow("cassette release", P), FeedRow("cassette slipsheet on", P), FeedRow("cassette ssdisposal 1", P),
    // Single stepping would stop the holder's sequence at a step nobody types.
    FeedRow("cassette step enable", P), FeedRow("picker step enable", P), FeedRow("fetcher step enable", P),
    FeedRow("loadtable step enable", P), FeedRow("unloadtable step enable", P), FeedRow("ejector step enable", P),
    FeedRow("cassette unload 1", P), FeedRow("cassette validate", P), FeedRow("cassette validate on", P),
    FeedRow("picker up", P), FeedRow("picker cancel", P), FeedRow("picker init", P), FeedRow("picker pcups on", P),
    FeedRow("picker pickend", P), FeedRow("picker release", P), FeedRow("picker roller home", P),
    FeedRow("picker slider in", P), FeedRow("fetcher airjet on", P), FeedRow("fetcher cancel", P),
    FeedRow("fetcher cups up", P), FeedRow("fetcher fetchend", P), FeedRow("fetcher fetchstart", P),
    FeedRow("fetcher fetchstartaway", P), FeedRow("fetcher fetchstarthome", P), FeedRow("fetcher grab", P),
    FeedRow("fetcher home", P), FeedRow("fetcher idle", P), FeedRow("fetcher initend", P),
    FeedRow("fetcher initstart", P), FeedRow("fetcher jog 1", P), FeedRow("fetcher jog 1 5", P),
    FeedRow("fetcher jog ssgrab1", P), FeedRow("fetcher measure", P), FeedRow("fetcher move home", P),
    FeedRow("fetcher move 10", P), FeedRow("fetcher move 10 5", P), FeedRow("fetcher release", P),
    FeedRow("fetcher ss ejector on", P), FeedRow("fetcher ss icup up", P), FeedRow("fetcher ss ocup up", P),
    FeedRow("fetcher ss vac on", P), FeedRow("fetcher ss wedgemaster up", P), FeedRow("fetcher ssdisposal", P),
    FeedRow("fetcher ssgrab", P), FeedRow("fetcher vac on", P), FeedRow("loadtable cancel", P),
    FeedRow("loadtable centercups up", P), FeedRow("loadtable centercups vac on", P),
    FeedRow("loadtable centering lock", P), FeedRow("loadtable grab", P), FeedRow("loadtable handoffEnd", P),
    FeedRow("loadtable handoffstart", P), FeedRow("loadtable home", P), FeedRow("loadtable idle", P),
    FeedRow("loadtable init", P), FeedRow("loadtable jog 1", P), FeedRow("loadtable jog 1 5", P),
    FeedRow("loadtable leftcups up", P), FeedRow("loadtable leftcups vac on", P),
    FeedRow("loadtable leftrightcups up", P), FeedRow("loadtable leftrightcups vac on", P),
    FeedRow("loadtable loadend", P), FeedRow("loadtable loadstart", P), FeedRow("loadtable measure", P),
    FeedRow("loadtable move home", P), FeedRow("loadtable move 10", P), FeedRow("loadtable move 10 5", P),
    FeedRow("loadtable platestop up", P), FeedRow("loadtable pullout lock", P), FeedRow("loadtable reg", P),
    FeedRow("loadtable release", P), FeedRow("loadtable remove", P), FeedRow("loadtable rightcups up", P),
    FeedRow("loadtable rightcups vac on", P), FeedRow("loadtable wiffle lock", P), FeedRow("unloadtable tilt", P),
    FeedRow("unloadtable cancel", P), FeedRow("unloadtable centercups rotate", P),
    FeedRow("unloadtable centercups up", P), FeedRow("unloadtable centercups vac on", P),
    FeedRow("unloadtable home", P), FeedRow("unloadtable idle", P), FeedRow("unloadtable init", P),
    FeedRow("unloadtable jog 1", P), FeedRow("unloadtable jog 1 5", P), FeedRow("unloadtable jog tilt", P),
    FeedRow("unloadtable leftcups up", P), FeedRow("unloadtable leftcups vac on", P),
    FeedRow("unloadtable leftrightcups up", P), FeedRow("unloadtable leftrightcups vac on", P),
    FeedRow("unloadtable move home", P), FeedRow("unloadtable move 10", P), FeedRow("unloadtable move 10 5", P),
    FeedRow("unloadtable release", P), FeedRow("unloadtable rightcups up", P),
    FeedRow("unloadtable rightcups vac on", P), FeedRow("unloadtable rotate", P), FeedRow("unloadtable unloadend", P),
    FeedRow("unloadtable unloadstart", P), FeedRow("ejector cancel", P), FeedRow("ejector ejectaway", P),
    FeedRow("ejector ejecthome", P), FeedRow("ejector ejectprepare", P), FeedRow("ejector ejectstart", P),
    FeedRow("ejector home", P), FeedRow("ejector idle", P), FeedRow("ejector init", P), FeedRow("ejector jog 1", P),
    FeedRow("ejector jog 1 5", P), FeedRow("ejector move home", P), FeedRow("ejector move 10", P),
    FeedRow("ejector move 10 5", P), FeedRow("ejector pusher1 up", P), FeedRow("ejector pusher2 up", P),
    FeedRow("ejector release", P), FeedRow("plenum float high", P), FeedRow("plenum separator on", P),
    FeedRow("plenum ssmirror in", P), FeedRow("ssr compactor on", P), FeedRow("ssr roller on", P),
    FeedRow("ssr roller open", P), FeedRow("bay 1 load 5", P), FeedRow("bay 1 load 5 e 1", P),
    FeedRow("bay 1 load 5 i 1", P), FeedRow("bay 1 load 5 m 1030", P), FeedRow("bay 1 load 5 p 1", P),
    FeedRow("bay 1 load 5 s 800", P), FeedRow("bay 1 load 5 t 300", P), FeedRow("bay 1 unload", P),
    FeedRow("hwconfig platewidthsensor disable", P), FeedRow("hwconfig newplatewidthmeasure disable", P),
    FeedRow("hwconfig newfloat disable", P), FeedRow("hwconfig platedetectsensor disable", P),
    FeedRow("hwconfig mcuflushplateloading disable", P), FeedRow("hwconfig platestackmeasure disable", P),
    FeedRow("hwconfig newslipsheetmirror disable", P), FeedRow("hwconfig newejector disable", P),
    FeedRow("hwconfig tepushregistration disable", P), FeedRow("smc Fetcher jog 100 100 10", P),
    FeedRow("smc LoadTable stop", P),
    // The build flags on either machine: read, or set while the media
    // handler's sequences read them.
    {"hwconfig", 0}, {"hwconfig betahardware", 0}, {"hwconfig zstagecycle", 0}, {"hwconfig drumvacdumpvalve", 0},
    {"hwconfig backroll", 0}, {"hwconfig pfbar", 0}, {"hwconfig twopositionloading", 0},
    {"hwconfig threepositionloading", 0}, {"hwconfig newplatedeflector", 0},
    {"hwconfig betahardware disable", P}, {"hwconfig zstagecycle disable", P},
    {"hwconfig drumvacdumpvalve disable", P}, {"hwconfig backroll disable", P}, {"hwconfig pfbar disable", P},
    {"hwconfig twopositionloading disable", P}, {"hwconfig threepositionloading disable", P},
    {"hwconfig newplatedeflector disable", P},
    // The punch subsystem (no punch option on either machine: its reads
    // fail as they would under no holder).
    {"punch", 0, "Command not supported"}, {"punch sim", 0, "*** Command Failed: 47010"},
    {"punch motor", 0, "*** Command Failed: 47010"}, {"punch group", 0, "*** Command Failed: 47010"},
    {"punch init", P}, {"punch sim disable", P}, {"punch motor 1 activate", P}, {"punch motor 1 calibrate", P},
    {"punch motor 1 move", P}, {"punch group 1 activate", P}, {"punch group 1 calibrate", P}, {"punch group 1 move", P},
    // The position latches: the engine's, the plot's and a started group's.
    {"latch", 0}, {"latch 0", 0}, {"latch 0 enable", P | G | T}, {"latch 0 setup 1 rise", P | G | T},
    // The steppers, the head's Z stage on both machines: their registers
    // read (no stepper board answers on the simulated machines; the steps
    // per unit are the firmware's own), their motions, stops and settings.
    {"smc", 0}, {"smc ZStage", 0}, {"smc ZStage stepsperunit", 0},
    {"smc ZStage status", 0, "*** Command Failed: 39103"}, {"smc ZStage query", 0, "*** Command Failed: 39103"},
    {"smc ZStage query all", 0, "*** Command Failed: 39103"}, {"smc ZStage queryr", 0, "*** Command Failed: 40026"},
    {"smc ZStage queryr all", 0, "*** Command Failed: 40026"}, {"smc ZStage position", 0, "*** Command Failed: 39103"},
    {"smc ZStage positionr", 0, "*** Command Failed: 40026"}, {"smc ZStage traj 0", 0, "*** Command Failed: 39103"},
    {"smc ZStage trajr 0", 0, "*** Command Failed: 40026"}, {"smc ZStage current", 0, "*** Command Failed: 39103"},
    {"smc ZStage micro", 0, "*** Command Failed: 39103"}, {"smc ZStage gain", 0, "*** Command Failed: 39103"},
    {"smc ZStage sensor", 0, "*** Command Failed: 39103"}, {"smc ZStage sensorinv", 0, "*** Command Failed: 39103"},
    {"smc ZStage dirmode", 0, "*** Command Failed: 39103"},
    {"smc ZStage move 100 100 10", P | H}, {"smc ZStage mover 1 1 1", P | H}, {"smc ZStage jog 100 100 10", P | H},
    {"smc ZStage jogr 1 1 1", P | H}, {"smc ZStage home 100", P | H}, {"smc ZStage homer 1", P | H},
    {"smc ZStage run 100", P | H}, {"smc ZStage runr 1", P | H}, {"smc ZStage udvel 100", P | H},
    {"smc ZStage udvelr 1", P | H}, {"smc ZStage follow 100 1 home", P | H}, {"smc ZStage followr 1 1 home", P | H},
    {"smc ZStage udlast 1", P | H}, {"smc ZStage start half", P | H}, {"smc ZStage start half 100", P | H},
    {"smc ZStage start half 100 zero", P | H}, {"smc ZStage stop", P | H}, {"smc ZStage stop now", P | H},
    {"smc ZStage position 0", P | H}, {"smc ZStage positionr 0", P | H}, {"smc ZStage traj reset", P | H},
    {"smc ZStage traj reset zero", P | H}, {"smc ZStage traj 0 1 1", P | H}, {"smc ZStage trajr reset", P | H},
    {"smc ZStage trajr reset zero", P | H}, {"smc ZStage trajr 0 1 1", P | H}, {"smc ZStage current zero", P | H},
    {"smc ZStage micro 8", P | H}, {"smc ZStage gain 1", P | H}, {"smc ZStage sensor 0", P | H},
    {"smc ZStage sensorinv 0", P | H}, {"smc ZStage dirmode homeccw", P | H}, {"smc ZStage stepsperunit 1", P | H},
    {"smc ZStage hwreset", P | H}, {"smc ZStage unreserve", P | H}, {"smc ZStage init", P | H},
    // The I/O scanner: its reads; driving an output or a group's scanning,
    // refused in this firmware under any holder or none; a bypass, which
    // changes what the mechanisms read.
    {"scan groups", 0}, {"scan bits", 0}, {"scan presence", 0}, {"scan bstatus", 0}, {"scan time", 0},
    {"scan time clear", 0}, {"scan events", 0}, {"scan PS_Flyoff", 0}, {"scan DI_Group0 addr", 0},
    {"scan PS_Flyoff on", 0, "[Command not allowed in production firmware]"},
    {"scan DI_Group0 son", 0, "[Command not allowed in production firmware]"},
    {"scan PS_Flyoff boff", DCH | P}, {"scan bclear", DCH | P},
};

enum class Holder {
    kLinkPlot,
    kImageJob,
    kLinkLoad,
    kLinkUnload,
    kFlush,
    kCameraSearch,
    kGroup,
    kBayJob,
    kBayJobImaging,
    kBayJobPicking,
    kLinkCarMove,
    kLinkDrumSpin,
    kHomeSearch,
    kLinkDrumTurning,
};

// A holder's own refusal of a line taking any of `takes`: the code and the
// text that names the holder.
struct Refusal {
    u32 takes;
    u16 code;
    const char* names;
};
constexpr const char* kPlotBusy = "[The 'Plot' sequence is currently being processed]";
constexpr const char* kTaskBusy = "[Image task is busy]";

struct HolderCase {
    Holder holder;
    const char* name;
    u32 holds;
    // Who answers, in the order the holders ask: the first that holds any
    // of what the line takes.
    std::vector<Refusal> refusals;
    // Lines answered by the holder's own road rather than the table (the
    // scheduler names why an unload waits behind its own request; a stop
    // finds nothing of its own to stop); a line ending " *" stands for the
    // line with any of its options.
    std::vector<std::pair<const char*, Refusal>> own = {};
};

void PrintTo(const HolderCase& c, std::ostream* os) { *os << c.name; }

// What each holder holds while the lines are typed, from what it does: a
// plot images the plate on the drum with the head, the carriage and the
// pattern generator, for an image task; the media handler's load and unload
// turn the drum, keep the carriage clear and clamp or free the plate; a
// flush ends the images, brings the carriage home and takes the plate off; a
// console plot's edge search holds the camera besides what any plot holds; a
// started group holds the image tasks it lists.
const Refusal kMediaBusy = {D | C | P, 40206, "[Command Failed. Media Handler already running another task.]"};
const Refusal kNothingToStop = {DCH, 33701, "[No edge test sequence currently in progress]"};
const Refusal kNotLoaded = {D | C | P, 38357, "[Requested media is not loaded]"};
const HolderCase kHolders[] = {
    {Holder::kLinkPlot, "LinkPlot", DCH | P | G | T, {{T, 38204, kTaskBusy}, {DCH | P | G, 38122, kPlotBusy}}},
    {Holder::kImageJob, "ImageJob", DCH | P | G | T, {{P | T, 38204, kTaskBusy}, {DCH | G, 38122, kPlotBusy}}},
    {Holder::kLinkLoad, "LinkLoad", D | C | P, {kMediaBusy}, {{"edge stop", kNothingToStop}, {"unload", kNotLoaded}}},
    {Holder::kLinkUnload, "LinkUnload", D | C | P, {kMediaBusy}, {{"edge stop", kNothingToStop}, {"unload", kNotLoaded}}},
    {Holder::kFlush,
     "Flush",
     D | C | P | T,
     {{P, 38204, kTaskBusy}, {T, 39424, "[Unexpected Command]"},
      {D | C, 38122, "[The 'Init' sequence is currently being processed]"}},
     {{"image start", {T, 38204, kTaskBusy}}, {"unload", kNotLoaded}}},
    {Holder::kCameraSearch,
     "CameraSearch",
     DCH | P | G | M,
     {{DCH | P | G, 38122, kPlotBusy}, {M, 47102, "[Event not allowed in the current subsystem state]"}},
     {{"ced api prepare", {M, 47202, ""}}, {"ced api start", {M, 47202, ""}}, {"ced api cont", {M, 47202, ""}},
      {"ced api abort", {M, 47202, ""}}}},
    {Holder::kGroup, "Group", T, {{T, 38204, kTaskBusy}}},
    // On the autoloader + MCU machine, a job from bay 1 from its start: its
    // load picks, feeds and loads the plate, its plot images it and its
    // unload takes it to the exit.
    // The head and the pattern generator are the plot's, which has not
    // begun while the lines are typed.
    {Holder::kBayJob,
     "BayJob",
     D | C | P | T,
     {{P | T, 38204, kTaskBusy}, {D | C, 38122, kPlotBusy}, kMediaBusy},
     {{"edge stop", kNothingToStop}, {"unload", kNotLoaded}}},
    // The same job while it images the plate it loaded: as an image job.
    {Holder::kBayJobImaging,
     "BayJobImaging",
     DCH | P | G | T,
     {{P | T, 38204, kTaskBusy}, {DCH | G, 38122, kPlotBusy}}},
    // The same job while its cassette, picker and fetcher pick the plate
    // from the bay and feed it: the lines meet the feed's mechanisms at work.
    {Holder::kBayJobPicking,
     "BayJobPicking",
     D | C | P | T,
     {{P | T, 38204, kTaskBusy}, {D | C, 38122, kPlotBusy}, kMediaBusy},
     {{"edge stop", kNothingToStop}, {"unload", kNotLoaded}}},
    // The workstation's own carriage move (slow, far out) and drum spin
    // (up to speed) while they run: the carriage's refusal of a second
    // command, the drum servo's "reserved".
    {Holder::kLinkCarMove,
     "LinkCarMove",
     C,
     {{C, 39417, "[Carriage command received while carriage is busy]"}},
     {{"edge stop", kNothingToStop}, {"unload", kNotLoaded}}},
    {Holder::kLinkDrumSpin,
     "LinkDrumSpin",
     D,
     {{D, 37703, "[Drum is reserved, command ignored]"}},
     {{"edge stop", kNothingToStop}, {"unload", kNotLoaded}}},
    // The console's home search (`carriage init` from 400 mm), to the end
    // of its closing move: the carriage.
    {Holder::kHomeSearch,
     "HomeSearch",
     C,
     {{C, 43313, "[Carriage currently initializing]"}},
     {{"edge stop", kNothingToStop}, {"unload", kNotLoaded}}},
    // The drum the workstation's "Drum Spin" brought to its speed (status 5
    // complete): it turns for the workstation until its "Drum Stop".
    {Holder::kLinkDrumTurning,
     "LinkDrumTurning",
     D,
     {{D, 37703, "[Drum is reserved, command ignored]"}},
     {{"edge stop", kNothingToStop}, {"unload", kNotLoaded}}},
};
bool Feed(const HolderCase& c) {
    return c.holder == Holder::kBayJob || c.holder == Holder::kBayJobImaging || c.holder == Holder::kBayJobPicking;
}

// The refusals a cell under `c` may end with: each holder that holds any
// of what the line takes may be the one asked first.
std::vector<Refusal> Expected(const HolderCase& c, const Row& row) {
    const std::string typed = row.line;
    for (const auto& [line, r] : c.own)
        if (typed == line) return {r};
    std::vector<Refusal> any;
    for (const Refusal& r : c.refusals)
        if ((r.takes & row.takes) != 0) any.push_back(r);
    // A holder's own answer to a line may also answer its variants ("unload"
    // for "unload m 1030"), typed while the holder is where that answer holds.
    for (const auto& [line, r] : c.own)
        if (typed.rfind(std::string(line) + " ", 0) == 0) any.push_back(r);
    return any;
}

// Whether `own` (a line's output) ends with one of `refusals`.
bool EndsRefused(const std::string& own, const std::vector<Refusal>& refusals) {
    for (const Refusal& r : refusals) {
        const std::string head = "*** Command Failed: " + std::to_string(r.code);
        const size_t at = own.find(head);
        if (at != std::string::npos && own.find(r.names, at) != std::string::npos) return true;
    }
    return false;
}

// Image 7 on instance 5: 2400 x 2400 dpi, 25400 x 600000 um, test pattern 12.
const char* const kLinkPlot =
    "0001 02 0005 0002 02 0007 0019 02 0960 001A 02 0960 001B 04 00006338 001C 04 000927C0 0013 02 000C 0000";
constexpr u16 kPlotId = 7;
constexpr u16 kInstance = 5;
// An image job's manual plate (media type 1, 1030 x 800 mm, 300 um) with
// test pattern 12 over 2400 pixels by 60000 scanlines (635 mm).
const char* const kJobTags = "2001 01 2902 0406 2A02 0320 1E02 012C 1301 0C 0702 0960 2402 EA60";
constexpr u8 kJobTagCount = 7;
// Group 9 listing image 0x11 (head 1, plate 1).
const char* const kGroup = "0009 01 04 0D 0011 01 01";
constexpr u16 kGroupId = 9;

class HolderTableTest : public FirmwareTest, public ::testing::WithParamInterface<HolderCase> {
  protected:
    void SetUp() override {
        if (Feed(GetParam()))
            FwEarlierStart([] {
                for (PRD_OptionId id : {PRD_OPT_AUTOLOADER, PRD_OPT_MCU}) ASSERT_EQ(PRD_OptionStoredSet(id, 1), 0) << id;
            });
        if (GetParam().holder == Holder::kCameraSearch)
            g_fw_after_start = [] {
                PRD_OptionRunningSet(PRD_OPT_EDGE_DETECT, 1);
                PRD_OptionRunningSet(PRD_OPT_CAMERA_EDGE_DETECT, 1);
            };
        FwBoot();
        ASSERT_TRUE(KRN_RunUntil([&] { return console_.Seen("CAN Bus Baud Rate"); }, 100));
        Run([] { MediaSlotOneName(); });
        for (const char* line : {"access dev", "prm hazardous media enable", "prm media copy 1 Name Plate",
                                 "prm media copy 1 Type 1", "set mh MediaInEngine 4", "verbose user level srv",
                                 "verbose level srv all MPC", "set carriage Mspeed 250", "set carriage Accel 5000"})
            ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
        if (GetParam().holder == Holder::kCameraSearch) {
            // The camera calibrated for the plate's thickness; the simulated
            // camera latches the carriage at 154.911 mm, on these pins.
            for (const char* line : {"set edgecam Enable 1", "set edgecam CalibMediaThick 1 value 300",
                                     "set edgecam Scale 1 value 10.0", "set edgecam CalibMediaThick 2 value 305",
                                     "set edgecam Scale 2 value 10.0", "set gc PinLoc 1 value 155",
                                     "set gc PinLoc 2 value 200", "set gc PinLoc 3 value 600",
                                     "set gc PinLoc 4 value 900", "plot edge enable"})
                ASSERT_TRUE(Has(Command(line), "*** Command Complete")) << line;
            return;
        }
        if (Feed(GetParam())) {
            ASSERT_TRUE(Has(Command("prm mhmedia copy 1 Name Plate"), "*** Command Complete"));
            Type("bay 1 load 60 m 1030 s 800 t 300 mi 1");
            ASSERT_TRUE(Until("*** Command", 1, 20000)) << out_;
            ASSERT_TRUE(Has(out_, "*** Command Complete")) << out_;
        }
        ws_ = std::make_unique<wslink::Workstation>(WMD_TcpServerPortGet());
        ASSERT_TRUE(ws_->Connected());
        ASSERT_EQ(0, ws_->Code(16));
        ASSERT_EQ(0, ws_->Code(15, Hex("03 00 4C")));
        ASSERT_TRUE(Flushed()) << "the first flush";
    }
    void TearDown() override { g_fw_after_start = nullptr; }

    void Type(const std::string& line) {
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
    }
    // Runs until `text` stands `count` times in what the round printed.
    bool Until(const std::string& text, size_t count, UNSIGNED ticks) {
        return KRN_RunUntil(
            [&] {
                out_ += console_.Fresh();
                return Occurrences(out_, text) >= count;
            },
            ticks);
    }
    bool Flushed() {
        return ws_->Code(17) == 0 &&
               KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, 8000) && ws_->Code(18) == 0;
    }
    static const GIM_TaskInfo* Task(u16 id) {
        u8 task = 0;
        return GIM_ImageTaskIndexFind(id, &task) == 0 ? &GIM_Tasks[task] : nullptr;
    }
    static u16 Status(u16 id) {
        const GIM_TaskInfo* t = Task(id);
        return t != nullptr ? t->status.Status : 0;
    }
    // Every status (type 256) of image `id` that came, as "status/GUI" pairs.
    std::vector<std::pair<u16, u16>> Road(u16 id) {
        std::vector<std::pair<u16, u16>> road;
        for (;;) {
            const Bytes p = ws_->Next(
                [id](const Bytes& b) {
                    return b.size() >= 14 && b[5] == 3 && (b[6] << 8 | b[7]) == 256 && (b[8] << 8 | b[9]) == id;
                },
                3);
            if (p.empty()) return road;
            road.emplace_back(p[10] << 8 | p[11], p[12] << 8 | p[13]);
        }
    }
    static std::string Text(const std::vector<std::pair<u16, u16>>& road) {
        std::string text;
        for (const auto& [s, g] : road) text += std::to_string(s) + "/" + std::to_string(g) + " ";
        return text;
    }

    // What the holder works on that a line must leave as it was: the image's
    // status, the plate's instance, the drum's target speed, the image tasks
    // and groups, the plate on the drum, the scheduler's queue, the feed.
    std::string State() {
        s32 rpm = 0;
        PRD_DrumTargetVelocityGet(&rpm);
        std::string s = "drum " + std::to_string(rpm);
        switch (GetParam().holder) {
            case Holder::kLinkPlot:
                return s + " image " + std::to_string(Status(kPlotId)) + " plate " + std::to_string(MediaState(kInstance));
            case Holder::kImageJob:
                return s + " image " + std::to_string(Status(job_id_));
            case Holder::kBayJobImaging: {
                // And the outcome its load left with the engine.
                u32 loaded = 0;
                MDHCTPENGINE_AutoLoadStatusGet(&loaded);
                return s + " image " + std::to_string(Status(job_id_)) + " load " + std::to_string(loaded) + " " + FeedState();
            }
            case Holder::kCameraSearch:
                return s;
            case Holder::kLinkCarMove:
                return s + " car target " + std::to_string(GIMCAR.target) + " meta " + std::to_string(GIMCAR.meta) +
                       " cut " + std::to_string(GIMCAR.cut);
            case Holder::kLinkDrumSpin:
                return s + " drum command " + std::to_string(GIMDRUM.command);
            case Holder::kHomeSearch:
                return s + " homing " + std::to_string(CRG_HomeSearchUnderWay());
            case Holder::kLinkDrumTurning:
                return s + " drum command " + std::to_string(GIMDRUM.command) + " state " +
                       std::to_string(GIMDRUM.state) + " turning " + std::to_string(GIMDRUM_Turning() ? 1 : 0);
            case Holder::kGroup:
                for (u8 t = 0; t < GIM_TaskCount; ++t) s += " task " + std::to_string(GIM_Tasks[t].image_id);
                for (u8 g = 0; g < GIM_GroupMax; ++g) s += " group " + std::to_string(GIM_Groups[g].id);
                return s;
            case Holder::kLinkLoad:
            case Holder::kLinkUnload:
            case Holder::kFlush:
                // The media handler's and the flush's own motion moves the
                // drum; what a line would change is the plate's place and
                // the scheduler's queue.
                return PlateAndQueue();
            case Holder::kBayJob:
            case Holder::kBayJobPicking:
                // And the feed's.
                return PlateAndQueue() + " " + FeedState();
        }
        return s;
    }
    // The feed: the cassette at its pick position, the triggers the
    // cassette and the picker wait on, the plates each bay counts.
    static std::string FeedState() {
        return "atpick " + std::to_string(MDHCTPCASSETTE_AtPickPosition) + " casstrigger " +
               std::to_string(MDHCTPCASSETTE_Trigger) + " picktrigger " + std::to_string(MDHCTPPICKER_Trigger) +
               " bay1 " + std::to_string(MDHCTP_Bays[0].media_quantity) + " bay2 " +
               std::to_string(MDHCTP_Bays[1].media_quantity);
    }
    // The plate on the drum, and the console's requests the scheduler holds
    // (none of the holder's own is the console's).
    static std::string PlateAndQueue() {
        int console = 0;
        for (const MDSCORE_MediaStruct* m = MDS_ScheduleHead; m != nullptr; m = m->next)
            console += m->arguments != nullptr && m->arguments->ConsoleContext != 0 ? 1 : 0;
        return "ondrum " + std::to_string(MDH_MediaOnDrumCheck()) + " console " + std::to_string(console);
    }
    // What the holder itself does to the state while the lines are typed:
    // a load ends with its plate on the drum, an unload or a flush takes the
    // plate off, a bay job picks its plate (counting it off its bay), arms
    // its cassette's trigger and clears it, clears its picker's, loads its
    // plate and unloads it.
    bool OwnMove(const std::string& name, long from, long to) const {
        switch (GetParam().holder) {
            case Holder::kLinkLoad:
                return name == "ondrum" && from == 0 && to == 1 && MediaState(kInstance) == GIMMEDIA_LOADED;
            case Holder::kLinkUnload:
            case Holder::kFlush:
                return name == "ondrum" && from == 1 && to == 0;
            case Holder::kBayJob:
            case Holder::kBayJobPicking:
                return name == "ondrum" || (name == "bay1" && to == from - 1) || name == "casstrigger" ||
                       (name == "picktrigger" && to == 0);
            default:
                return false;
        }
    }
    // Whether `after` is `before`, but for the holder's own moves.
    bool Unchanged(const std::string& before, const std::string& after) const {
        if (before == after) return true;
        std::istringstream b(before), a(after);
        std::string name, again, from, to;
        while (b >> name >> from) {
            if (!(a >> again >> to) || again != name) return false;
            if (from == to) continue;
            char* end_from = nullptr;
            char* end_to = nullptr;
            const long f = std::strtol(from.c_str(), &end_from, 10);
            const long t = std::strtol(to.c_str(), &end_to, 10);
            if (*end_from != 0 || *end_to != 0 || !OwnMove(name, f, t)) return false;
        }
        return !(a >> again);
    }
    static bool GroupStarted() {
        for (u8 g = 0; g < GIM_GroupMax; ++g)
            if (GIM_Groups[g].id == kGroupId) return true;
        return false;
    }

    // ---- The holders: brought to their point, holding, run to their end ----
    void Start() {
        out_.clear();
        console_.Fresh();
        switch (GetParam().holder) {
            case Holder::kLinkPlot:
                ASSERT_TRUE(PlateLoaded(*ws_, kInstance, 4000));
                Road(kPlotId);
                ASSERT_EQ(0, ws_->Code(1343, Hex(kLinkPlot)));
                ASSERT_TRUE(KRN_RunUntil([] { return Status(kPlotId) == GIM_IMAGE_IMAGING; }, 4000));
                break;
            case Holder::kImageJob: {
                const u16 id = job_id_;
                Bytes start = {static_cast<u8>(id >> 8), static_cast<u8>(id), 0, kJobTagCount, 0x0D};
                const Bytes tags = Hex(kJobTags);
                start.insert(start.end(), tags.begin(), tags.end());
                ASSERT_EQ(0, ws_->Code(1280, start));
                ASSERT_TRUE(KRN_RunUntil(
                    [id] {
                        const GIM_TaskInfo* t = Task(id);
                        return t != nullptr && t->status.GuiStatus == 368;
                    },
                    4000));
                ASSERT_EQ(0, ws_->Code(1282, Bytes{static_cast<u8>(id >> 8), static_cast<u8>(id), 0, 0x0C}));
                ASSERT_TRUE(KRN_RunUntil([id] { return Status(id) == GIM_IMAGE_IMAGING; }, 6000));
                break;
            }
            case Holder::kBayJob:
            case Holder::kBayJobImaging:
            case Holder::kBayJobPicking: {
                // Started and given its parameters at once: the lines meet
                // its pick, feed and load, its plot and its unload.
                const u16 id = job_id_;
                Bytes start = {static_cast<u8>(id >> 8), static_cast<u8>(id), 0, kJobTagCount + 1, 0x0D};
                const Bytes tags = Hex(std::string(kJobTags) + " 3101 01");
                start.insert(start.end(), tags.begin(), tags.end());
                ASSERT_EQ(0, ws_->Code(1280, start));
                ASSERT_EQ(0, ws_->Code(1282, Bytes{static_cast<u8>(id >> 8), static_cast<u8>(id), 0, 0x0C}));
                if (GetParam().holder == Holder::kBayJobImaging) {
                    ASSERT_TRUE(KRN_RunUntil([id] { return Status(id) == GIM_IMAGE_IMAGING; }, 40000));
                }
                break;
            }
            case Holder::kLinkLoad:
                ASSERT_EQ(0, ws_->Code(1339, MediaLoad(kInstance)));
                ASSERT_TRUE(KRN_RunUntil([] { return MediaState(kInstance) == GIMMEDIA_LOADING; }, 200));
                break;
            case Holder::kLinkUnload:
                ASSERT_TRUE(PlateLoaded(*ws_, kInstance, 4000));
                ASSERT_EQ(0, ws_->Code(1341, InstanceTag(kInstance)));
                break;
            case Holder::kFlush:
                ASSERT_TRUE(PlateLoaded(*ws_, kInstance, 4000));
                // The carriage out at 300 mm: the flush brings it home.
                ASSERT_EQ(0, ws_->Code(20, Hex("00 00 0000 000493E0")));
                ASSERT_TRUE(KRN_RunUntil([] { return GIMCAR.meta == GIM_META_COMPLETE; }, 2000));
                ASSERT_EQ(0, ws_->Code(21));
                ASSERT_EQ(0, ws_->Code(17));
                break;
            case Holder::kGroup:
                ASSERT_EQ(0, ws_->Code(1321, Hex(kGroup)));
                ASSERT_TRUE(GroupStarted());
                break;
            case Holder::kLinkCarMove:
                // To 400 mm at 10 mm/s (in um/s).
                ASSERT_EQ(0, ws_->Code(20, Hex("40 00 2710 00061A80")));
                ASSERT_TRUE(KRN_RunUntil([] { return GIMCAR.zeda == 3; }, 400));
                break;
            case Holder::kLinkDrumSpin:
                ASSERT_EQ(0, ws_->CodeOnTheClock(1311, Hex("0BB8")));  // 300.0 RPM
                // Taken by the servo: its target is the spin's.
                ASSERT_TRUE(KRN_RunUntil(
                    [] {
                        s32 rpm = 0;
                        PRD_DrumTargetVelocityGet(&rpm);
                        return rpm == 300000;
                    },
                    200));
                ASSERT_EQ(GIM_META_BUSY, GIMDRUM.state);
                break;
            case Holder::kHomeSearch:
                Type("carriage moveto 400");
                ASSERT_TRUE(Until("*** Command", 1, 4000)) << out_;
                ASSERT_TRUE(Has(out_, "*** Command Complete")) << out_;
                Type("carriage init");
                ASSERT_TRUE(KRN_RunUntil([] { return CRG_HomeSearchUnderWay() != 0; }, 200));
                break;
            case Holder::kLinkDrumTurning:
                ASSERT_EQ(0, ws_->CodeOnTheClock(1311, Hex("0BB8")));  // 300.0 RPM
                ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state == GIM_META_COMPLETE; }, 4000));
                break;
            case Holder::kCameraSearch:
                Type("plot pattern 12 10 100");
                ASSERT_TRUE(Until("Plot: Prepare camera edge detect\n", 1, 2000)) << out_;
                break;
        }
    }
    bool Holding() {
        switch (GetParam().holder) {
            case Holder::kLinkPlot:
                return Status(kPlotId) == GIM_IMAGE_IMAGING;
            case Holder::kImageJob:
                return Status(job_id_) == GIM_IMAGE_IMAGING;
            case Holder::kLinkLoad:
                return MediaState(kInstance) == GIMMEDIA_LOADING;
            case Holder::kLinkUnload: {
                const s32 state = MediaState(kInstance);
                return state != GIMMEDIA_UNLOADED && state != GIMMEDIA_ERROR && state != -1;
            }
            case Holder::kFlush:
                return GIM_FlushStatus.Status == MIC_FLUSH_ACTIVE;
            case Holder::kGroup:
                return GroupStarted();
            case Holder::kBayJobImaging:
                return Status(job_id_) == GIM_IMAGE_IMAGING;
            case Holder::kBayJob:
            case Holder::kBayJobPicking: {
                const u16 st = Status(job_id_);
                const bool job = st != 0 && st != MIC_IMAGE_COMPLETE && st < GIM_IMAGE_SUSPENDED;
                if (GetParam().holder == Holder::kBayJob) return job;
                bool feeding = false;
                for (u16 p : {MDH_CASSETTE, MDH_PICKER, MDH_FETCHER})
                    feeding = feeding || MDH_Processors[p].state != MDH_STATE_IDLE;
                return job && feeding;
            }
            case Holder::kLinkCarMove:
                return GIMCAR.meta == GIM_META_BUSY && GIMCAR.cut == 0;
            case Holder::kLinkDrumSpin:
                return GIMDRUM.state == GIM_META_BUSY;
            case Holder::kHomeSearch:
                return CRG_HomeSearchUnderWay() != 0;
            case Holder::kLinkDrumTurning:
                return GIMDRUM.state == GIM_META_COMPLETE && GIMDRUM_Turning();
            case Holder::kCameraSearch:
                out_ += console_.Fresh();
                return !Has(out_, "Media edge found at ") && !Has(out_, "Plot: Aborted") &&
                       !Has(out_, "Plot: Completed");
        }
        return false;
    }
    // Runs the holder to its end and checks that it ended as it would have.
    void Finish() {
        switch (GetParam().holder) {
            case Holder::kLinkPlot: {
                ASSERT_TRUE(KRN_RunUntil([] { return Status(kPlotId) != GIM_IMAGE_IMAGING; }, 40000));
                KRN_RunUntil([] { return Status(kPlotId) == MIC_IMAGE_COMPLETE || Status(kPlotId) >= 4096; }, 4000);
                KRN_ClockStep(20);
                const auto road = Road(kPlotId);
                ASSERT_FALSE(road.empty());
                EXPECT_EQ(std::make_pair(u16{MIC_IMAGE_COMPLETE}, u16{320}), road.back()) << Text(road);
                for (const auto& [s, g] : road) EXPECT_LT(s, 4096) << Text(road);
                EXPECT_EQ(0, ws_->CodeOnTheClock(1344, Hex("0002 02 0007 0000"))) << "Plot End";
                ASSERT_TRUE(Flushed()) << "the flush after the plot";
                break;
            }
            case Holder::kImageJob:
            case Holder::kBayJob:
            case Holder::kBayJobImaging:
            case Holder::kBayJobPicking: {
                const u16 id = job_id_;
                ASSERT_TRUE(KRN_RunUntil(
                    [id] { return Status(id) == MIC_IMAGE_COMPLETE || Status(id) >= GIM_IMAGE_SUSPENDED; }, 40000));
                KRN_ClockStep(20);
                const auto road = Road(id);
                ASSERT_FALSE(road.empty());
                EXPECT_EQ(std::make_pair(u16{MIC_IMAGE_COMPLETE}, u16{16}), road.back()) << Text(road);
                for (const auto& [s, g] : road) EXPECT_LT(s, 4096) << Text(road);
                EXPECT_EQ(0, ws_->Code(1281, Bytes{static_cast<u8>(id >> 8), static_cast<u8>(id)})) << "Img End";
                ++job_id_;
                break;
            }
            case Holder::kLinkLoad:
                ASSERT_TRUE(KRN_RunUntil([] { return MediaState(kInstance) != GIMMEDIA_LOADING; }, 6000));
                EXPECT_EQ(GIMMEDIA_LOADED, MediaState(kInstance));
                EXPECT_EQ(0, ws_->Code(1340, InstanceTag(kInstance))) << "Media Load End";
                ASSERT_TRUE(Flushed()) << "the flush after the load";
                break;
            case Holder::kLinkUnload:
                ASSERT_TRUE(KRN_RunUntil([this] { return !Holding(); }, 6000));
                EXPECT_EQ(GIMMEDIA_UNLOADED, MediaState(kInstance));
                EXPECT_EQ(0, ws_->Code(1342, InstanceTag(kInstance))) << "Media Unload End";
                break;
            case Holder::kFlush:
                ASSERT_TRUE(KRN_RunUntil([] { return GIM_FlushStatus.Status != MIC_FLUSH_ACTIVE; }, 8000));
                EXPECT_EQ(MIC_FLUSH_COMPLETE, GIM_FlushStatus.Status);
                EXPECT_EQ(0, ws_->Code(18)) << "Flush End";
                break;
            case Holder::kLinkCarMove:
                // Complete at its target, as alone.
                ASSERT_TRUE(KRN_RunUntil([] { return GIMCAR.meta != GIM_META_BUSY; }, 8000));
                EXPECT_EQ(GIM_META_COMPLETE, GIMCAR.meta);
                EXPECT_EQ(8u, GIMCAR.zeda);
                EXPECT_NEAR(400000, GIMCAR.current, 2);
                EXPECT_EQ(0, ws_->Code(21)) << "Car Move End";
                // Home again for the next round.
                ASSERT_EQ(0, ws_->Code(1315));
                ASSERT_TRUE(KRN_RunUntil([] { return GIMCAR.meta == GIM_META_COMPLETE; }, 8000));
                EXPECT_EQ(0, ws_->Code(21)) << "Car Move End";
                break;
            case Holder::kLinkDrumSpin: {
                // At speed, as alone; stopped again for the next round.
                ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state != GIM_META_BUSY; }, 4000));
                EXPECT_EQ(GIM_META_COMPLETE, GIMDRUM.state);
                s32 rpm = 0;
                PRD_DrumTargetVelocityGet(&rpm);
                EXPECT_EQ(300000, rpm);
                EXPECT_EQ(0, ws_->Code(1314)) << "Drum Cmd End";
                ASSERT_EQ(0, ws_->CodeOnTheClock(1312, {}));
                ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state == GIM_META_COMPLETE; }, 4000));
                EXPECT_EQ(0, ws_->Code(1314)) << "Drum Cmd End";
                break;
            }
            case Holder::kHomeSearch: {
                // Ended uncut, the carriage standing at home (the console's
                // `carriage` reads 0.000 mm after a search).
                ASSERT_TRUE(KRN_RunUntil([] { return CRG_HomeSearchUnderWay() == 0; }, 12000));
                out_ += console_.Fresh();
                EXPECT_LACKS(out_, "43304");
                EXPECT_EQ(0, CRG_CarriageIsMoving());
                s32 at = -1;
                EXPECT_EQ(0, CRG_CarriagePositionGet(&at));
                EXPECT_NEAR(0, at, 2);
                break;
            }
            case Holder::kLinkDrumTurning: {
                // At its speed still; stopped for the next round.
                EXPECT_EQ(GIM_META_COMPLETE, GIMDRUM.state);
                s32 rpm = 0;
                PRD_DrumTargetVelocityGet(&rpm);
                EXPECT_EQ(300000, rpm);
                EXPECT_TRUE(GIMDRUM_Turning());
                EXPECT_EQ(0, ws_->Code(1314)) << "Drum Cmd End";
                ASSERT_EQ(0, ws_->CodeOnTheClock(1312, {}));
                ASSERT_TRUE(KRN_RunUntil([] { return GIMDRUM.state == GIM_META_COMPLETE; }, 4000));
                EXPECT_EQ(0, ws_->Code(1314)) << "Drum Cmd End";
                break;
            }
            case Holder::kGroup:
                // The group ends with its images unstarted: no line took a
                // task it lists.
                for (u8 t = 0; t < GIM_TaskCount; ++t) EXPECT_EQ(0, GIM_Tasks[t].image_id) << "task " << int(t);
                EXPECT_EQ(0, ws_->Code(1322, Hex("0009"))) << "Group End";
                EXPECT_FALSE(GroupStarted());
                break;
            case Holder::kCameraSearch: {
                const bool ended = KRN_RunUntil(
                    [&] {
                        out_ += console_.Fresh();
                        const size_t done = out_.find("Plot: Completed\n");
                        return done != std::string::npos && out_.find("*** Command", done) != std::string::npos;
                    },
                    6000);
                ASSERT_TRUE(ended) << out_;
                const size_t found = out_.find("Media edge found at 154911 microns");
                EXPECT_NE(found, std::string::npos) << out_;
                EXPECT_NE(out_.find("Plot: Imaging in progress\n", found), std::string::npos) << out_;
                EXPECT_LACKS(out_, "Plot: Aborted");
                const size_t result = out_.find("*** Command", out_.find("Plot: Completed\n"));
                EXPECT_EQ(out_.compare(result, 20, "*** Command Complete"), 0) << out_.substr(result, 80);
                break;
            }
        }
    }

    std::unique_ptr<wslink::Workstation> ws_;
    std::string out_;
    u16 job_id_ = 0x51;
};

struct Cell {
    const Row* row;
    bool refuse;
    int tries = 0;
};

TEST_P(HolderTableTest, LinesAreRefusedOrHarmlessAndTheHolderEndsAsItWould) {
    const u32 holds = GetParam().holds;
    std::vector<Cell> cells;
    for (const Row& row : kRows)
        if (row.machines == kBoth || row.machines == (Feed(GetParam()) ? kFeedOnly : kDefaultOnly))
            if (row.takes == 0 || (row.takes & holds) != 0) cells.push_back({&row, (row.takes & holds) != 0});
    std::vector<std::string> wrong;
    size_t next = 0;
    int rounds = 0;
    while (next < cells.size()) {
        ASSERT_LT(++rounds, 150) << "the holder never held long enough for its lines";
        SCOPED_TRACE(std::string("round ") + std::to_string(rounds) + " from " + cells[next].row->line);
        Start();
        if (HasFatalFailure()) break;
        std::string typed;
        while (next < cells.size() && Holding()) {
            Cell& cell = cells[next];
            out_ += console_.Fresh();
            const size_t from = out_.size();
            const size_t results = Occurrences(out_, "*** Command");
            const std::string state = State();
            Type(cell.row->line);
            typed += std::string(typed.empty() ? "" : ", ") + cell.row->line;
            // A line the monitor refuses before it starts anything ends
            // with its error line alone.
            const bool ended = KRN_RunUntil(
                [&] {
                    out_ += console_.Fresh();
                    return Occurrences(out_, "*** Command") > results || Has(out_.substr(from), "Error: ");
                },
                2000);
            if (!ended) {
                wrong.push_back(std::string(cell.row->line) + ": no result line\n" + out_.substr(from));
                ++next;
                break;
            }
            KRN_ClockStep(1);
            out_ += console_.Fresh();
            const std::string own = out_.substr(from);
            const std::string after = State();
            // A refused line ends with its holder's own refusal, naming it; a
            // harmless one with its own end. Either way the holder's state
            // is as it was.
            const bool answered = cell.refuse ? EndsRefused(own, Expected(GetParam(), *cell.row))
                                              : Has(own, cell.row->own_end);
            const bool right = answered && Unchanged(state, after);
            if (!right && !Holding()) {
                // The holder may have ended on its own before the line was
                // answered: the line is typed again under the next one (the
                // end below tells whether it took anything).
                if (++cell.tries >= 3) wrong.push_back(std::string(cell.row->line) + ": never typed while held");
                else break;
            }
            if (!right)
                wrong.push_back(std::string(cell.row->line) +
                                (cell.refuse ? ": not refused by its holder" : ": not harmless") + " (state " + state +
                                " -> " + after + ")\n" + own);
            ++next;
        }
        const bool before = HasFailure();
        {
            SCOPED_TRACE("the lines typed under it: " + typed);
            Finish();
        }
        // A holder that did not end as it would have says which lines did
        // it; the holders after it would fail on what it left.
        if (HasFatalFailure() || (!before && HasFailure())) break;
    }
    RecordProperty("rounds", rounds);
    std::string text;
    for (const std::string& w : wrong) text += "-- " + w + "\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << cells.size() << " lines under " << GetParam().name
                               << ":\n" << text;
}

// The console's stops end what they name, a plot (or a head test) and an
// edge test: typed while a flush initialises the plot controller they are
// refused naming that sequence, and the flush completes rather than being
// suspended with 38101.
using StopLineTest = HolderTableTest;
TEST_P(StopLineTest, StopsLeaveASequenceTheyDoNotName) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    out_ += console_.Fresh();
    ASSERT_TRUE(KRN_RunUntil([&] {
        out_ += console_.Fresh();
        return Has(out_, "Selecting Init sequence");
    }, 400)) << out_;
    for (const char* line : {"plot stop", "edge stop"}) {
        SCOPED_TRACE(line);
        ASSERT_TRUE(Holding());
        const size_t from = out_.size();
        Type(line);
        ASSERT_TRUE(Until("*** Command", Occurrences(out_, "*** Command") + 1, 400)) << out_;
        const std::string own = out_.substr(from);
        EXPECT_HAS(own, "*** Command Failed: 38122");
        EXPECT_HAS(own, "[The 'Init' sequence is currently being processed]");
    }
    Finish();
    out_ += console_.Fresh();
    EXPECT_LACKS(out_, "Initialization aborted");
}
INSTANTIATE_TEST_SUITE_P(UnderAFlush, StopLineTest, ::testing::Values(kHolders[4]),
                         [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

// The scheduler's cancel takes back a request through the scheduler's own
// road, whoever asked for it: a link load cancelled from the console ends
// and the workstation is told so on its instance, and the next flush
// completes.
using SchedulerCancelTest = HolderTableTest;
TEST_P(SchedulerCancelTest, CancelOfALinkLoadIsToldToTheWorkstation) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Holding());
    Type("scheduler 5 cancel");
    ASSERT_TRUE(Until("*** Command", 1, 400)) << out_;
    EXPECT_HAS(out_, "*** Command Complete");
    ASSERT_TRUE(KRN_RunUntil([] { return MediaState(kInstance) != GIMMEDIA_LOADING; }, 6000));
    out_ += console_.Fresh();
    EXPECT_HAS(out_, "38321");  // the scheduler's "command cancelled"
    // What the workstation hears of its instance: loading, then the error,
    // never loaded.
    std::vector<u16> states;
    for (Bytes p = ws_->Unsolicited(267, 3); p.size() == 12; p = ws_->Unsolicited(267, 3))
        if ((p[8] << 8 | p[9]) == kInstance) states.push_back(static_cast<u16>(p[10] << 8 | p[11]));
    EXPECT_EQ((std::vector<u16>{GIMMEDIA_LOADING, GIMMEDIA_ERROR}), states);
    EXPECT_EQ(0, ws_->Code(1340, InstanceTag(kInstance))) << "Media Load End";
    ASSERT_TRUE(Flushed()) << "the flush after the cancel";
}
INSTANTIATE_TEST_SUITE_P(UnderALinkLoad, SchedulerCancelTest, ::testing::Values(kHolders[2]),
                         [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

// A bay job holds its own bay's record, which its pick counts down and
// reads its sizes from, not another bay's: from its start a `bay 1 load`
// is refused with the job's code and leaves bay 1 as it was, while a
// `bay 2 load` is taken and sets bay 2; the job ends as it would have.
using BayLineTest = HolderTableTest;
TEST_P(BayLineTest, AnotherBaysLoadIsTakenWhileTheJobsOwnBayIsRefused) {
    Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Holding());
    // 60 plates in bay 1 from the set-up; the job has not picked yet.
    ASSERT_EQ(60, MDHCTP_Bays[0].media_quantity);
    Type("bay 1 load 5 m 1030 s 800 t 300 mi 1");
    ASSERT_TRUE(Until("*** Command", 1, 2000)) << out_;
    EXPECT_TRUE(EndsRefused(out_, GetParam().refusals)) << out_;
    EXPECT_EQ(60, MDHCTP_Bays[0].media_quantity);
    ASSERT_TRUE(Holding()) << "the job ended before the second line";
    const size_t from = out_.size();
    Type("bay 2 load 7 m 1030 s 800 t 300 mi 1");
    ASSERT_TRUE(Until("*** Command", 2, 20000)) << out_;
    EXPECT_HAS(out_.substr(from), "*** Command Complete");
    EXPECT_EQ(7, MDHCTP_Bays[1].media_quantity);
    Finish();
}
INSTANTIATE_TEST_SUITE_P(UnderABayJob, BayLineTest, ::testing::Values(kHolders[7]),
                         [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(EveryHolder, HolderTableTest, ::testing::ValuesIn(kHolders),
                         [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The table above is the whole tree's: every command of either machine's
// tree is typed under the holders or stands below, by its own words, as one
// that acts on no device a holder holds and writes nothing a running holder
// reads, with the reason. A command added to the tree without either fails
// here, naming it; so does a line below that names no command.
struct Untyped {
    const char* why;
    std::vector<const char*> commands;  // each one command's words, its arguments as "<name>"
};
const Untyped kActsOnNoDevice[] = {
    // The monitor's own: help, the access level, the line history, macros
    // and timed lines (each line they run asks for itself), the console's
    // own output.
    {"the monitor's own",
     {"help", "access", "history", "macro", "tud", "version", "history display", "history <enable|disable>", "help -all", "help -all <token>", "help -brief", "help -debug",
      "help -debug all", "help -tree", "help -tree <token>", "help <search>", "help <token>", "access field",
      "access expert", "access dev", "tud create <period> <command>", "tud delete <number>", "tud delete all",
      "macro create <name> <command>", "macro delete -all", "macro delete <name>", "ntpipe status", "version <on|off>",
      "redirect endis <enable|disable>", "redirect pass", "redirect passthrough"}},
    {"each line of the script asks for itself",
     {"run <Filename>"}},
    // Stored options, taken by the next start, not by a running holder; raw
    // storage read, listed, checked and compacted (its writes are typed
    // above); the parameters' saves of what is in force.
    {"stored settings",
     {"option", "stg", "opt <OptionToken>", "stg read flash <key>", "stg read ram <key>", "stg read temp <key>",
      "stg list flash", "stg list ram",
      "stg list temp", "stg status flash", "stg status ram", "stg status temp", "stg verify flash", "stg verify ram",
      "stg verify temp", "stg optimize flash", "stg optimize ram", "stg optimize temp", "nvs save all",
      "nvs save all <CODE>", "nvs save <SUBSYS>", "option autoloader", "option autoloader <enable|disable>",
      "option mcu", "option mcu <enable|disable>", "option edgedetect", "option edgedetect <enable|disable>",
      "option nobutton", "option nobutton <enable|disable>", "option debris udrcb",
      "option debris udrcb <enable|disable>", "option largedrum", "option largedrum <enable|disable>",
      "option portrait", "option portrait <enable|disable>", "option dual-plate", "option dual-plate <enable|disable>",
      "option rotator", "option rotator <enable|disable>", "option righttoleft", "option righttoleft <enable|disable>",
      "option chiller", "option chiller <enable|disable>", "option processorinterface",
      "option processorinterface <enable|disable>", "option zstage", "option zstage <enable|disable>",
      "option newsafetyloop", "option newsafetyloop <enable|disable>", "option vmr", "option vmr <enable|disable>",
      "option dmpicker", "option dmpicker <enable|disable>", "option punch", "option punch <enable|disable>",
      "option camera-edge-detect", "option camera-edge-detect <enable|disable>"}},
    {"stored files",
     {"fwd version", "fwd list", "fwd validate", "fwd optimize", "yfs version", "yfs cd <dirname>",
      "yfs md <newdirname>", "yfs dir", "yfs rd <rdname>"}},
    // Logs, traces, statistics and health: reading, or what is recorded.
    {"records",
     {"verbose", "error param", "event", "stats", "status", "memory", "snapshot", "hlt uptime", "hlt status", "scheduler stats clear", "media lru",
      "media types", "suspend buttons", "suspend debug", "punch motor <motorList> clear", "list error",
      "list error <errorcode>", "error reserve <errorid>", "error unreserve <errorid>", "msg res", "msg trace",
      "msg trace <on|off>", "msg trace dump", "msg trace filter list", "msg trace filter remove all",
      "msg trace filter remove <cmdcode>", "msg trace filter <cmdcode>", "log status", "log clear", "log disp",
      "log disp <tmode>", "log disp <tunits>", "log disp <fmask>", "log disp <fmask> <emask>", "log mark",
      "log mark <id>", "log mask", "log mask <fmask>", "log mask <fmask> <emask>", "log source",
      "log source disable all", "log source disable <label>", "log source enable all", "log source enable <label>",
      "log start", "log start <count>", "log start full", "log stop", "log stop <count>", "list ovwr", "memory stacks",
      "memory stacks sorted", "memory queues", "memory pools", "memory partitions", "memory pipes", "memory map",
      "list version", "list version version", "list version version d", "list version version s", "list version all",
      "list serial", "status all", "status scantime", "status <groupnumber>", "status <groupname>", "list stats",
      "list datatypes", "event <value>", "stats <enable|disable>", "hlt status subsystems", "hlt status system",
      "hlt status ws", "hlt status <subsystem>", "hlt update ws", "list pattern", "list pattern <number>",
      "media lru reset", "list media", "list media types", "verbose diag", "verbose alpha", "verbose user",
      "verbose user level <none|cus|customer|srv|service|exp|expert|eng|engineering|dbg|debug>",
      "verbose level <none|cus|customer|srv|service|exp|expert|eng|engineering|dbg|debug> all",
      "verbose level <none|cus|customer|srv|service|exp|expert|eng|engineering|dbg|debug> all <ss_name>",
      "verbose default", "verbose on", "verbose on <ss_number>", "verbose on all", "verbose on all <ss_name>",
      "verbose off", "verbose off <ss_number>", "verbose off all", "verbose off all <ss_name>"}},
    {"the network's settings",
     {"net status", "net newaccount <n> <name>", "net newpassword <n> <password>", "net gateway <newgateway>",
      "net bootp", "net bootp <on|off>", "net ping <ipaddr>", "net <if> netmask <newnetmask>",
      "net <if> ipaddr <newipaddr>"}},
    // Ends or restarts the firmware, every holder with it.
    {"restarts the firmware",
     {"reset", "reset boot", "reset bbr", "reset partial", "reset cold", "reset all"}},
    {"ends the firmware",
     {"error test", "error test fatal", "hlt shutdown system"}},
    // Raw memory, bus and board probes: below the devices, a developer's
    // tool that reaches a register whoever holds it.
    {"raw probe",
     {"hcs12", "sif",
      "sio", "urt", "ibm", "bos", "pb <map_name> <hex_address>", "pb <map_name> <hex_address> <hex_data>",
      "pw <map_name> <hex_address>", "pw <map_name> <hex_address> <hex_data>", "pl <map_name> <hex_address>",
      "pl <map_name> <hex_address> <hex_data>", "db <address>", "db <address> <quantity>", "dw <address>",
      "dw <address> <quantity>", "dl <address>", "dl <address> <quantity>", "wb <address> <data>",
      "ww <address> <data>", "wl <address> <data>", "fr <address>", "fr <address> <quantity>", "fw <address> <data>",
      "fe <address> <quantity>", "eer <address>", "eer <address> <quantity>", "eew <address> <data>", "h12 <cmd>",
      "urt open <port>", "urt open <port> <baud>", "urt close <port>", "urt diag <port>", "urt reset <port>",
      "urt flush receive <port>", "urt flush transmit <port>", "urt transmit <port> <data>",
      "urt receive <port> <count>", "urt break set <port>", "urt break clear <port>", "urt break reset <port>",
      "urt break status <port>", "urt handshake set <port> <data>", "urt handshake status <port>", "urt Tx <port>",
      "urt Rx <port>", "sif write <bid> <vaddr> <data>", "sif read <bid> <vaddr>",
      "sif wr <sport> <bid> <vaddr> <data>", "sif rd <sport> <bid> <vaddr>", "sif diag", "sio con <bid>", "sio nodes",
      "sio reset all", "sio reset single <bid>", "sio uns", "df1 diag", "df1 handle", "df1 open <port>",
      "df1 open <port> <baud>", "df1 open <port> <baud> <crc|bcc>", "df1 send <data>", "df1 frames", "owb open <port>",
      "owb nodes <port>", "owb read <port> <id1> <id2> <id3> <id4> <id5> <id6> <id7> <id8> <address> <amount>",
      "owb write <port> <id1> <id2> <id3> <id4> <id5> <id6> <id7> <id8> <address> <data>", "ibm scan",
      "ibm scan <name>", "ibm scan <name> <value>", "ibm nodes <port> <boardid>"}},
    // The operator's stops reach every holder, which ends (or suspends) with
    // the abort's error, or cancelled by the flush, told to its caller.
    {"stops every holder",
     {"plot stop", "plot reset", "image flush", "abort", "a", "flush", "image flush end"}},
    // The plot controller, the camera and the data path.
    {"a developer's fault injection",
     {"plot fail", "plot fail <event>", "plot fail <event> <w2>", "plot fail <event> <w2> <w3>",
      "plot fail <event> <w2> <w3> <w4>", "plot fail <event> <w2> <w3> <w4> <w5>",
      "plot fail <event> <w2> <w3> <w4> <w5> <w6>"}},
    {"a sensor's simulated input",
     {"debris test nozzle <value>", "debris test bellmouth <value>",
      "debris test differential <value>"}},
    {"refused before anything",
     {"edge test mainscan"}},
    // The console's own settings for its next plot, taken when it starts.
    {"the next plot's setting",
     {"plot gapless", "plot moffset", "plot polarity", "plot seam", "plot series", "plot stroke",
      "plot gapless <enable|disable>", "plot series gap <spacing>", "plot series drumspin <enable|disable>",
      "plot stroke shift <percent>", "plot moffset <subscan>", "plot moffset <subscan> <mainscan>",
      "plot polarity <low|high|interleave>", "plot seam clear", "plot seam <enable|disable>",
      "plot seam <number> <rect|lane> <offsetX> <offsetY>",
      "plot seam <number> <rect|lane> <offsetX> <offsetY> <endX> <endY>"}},
    // Reading, but what they print is the machine's calibration (which the
    // camera search's machine has) or the plot's event names (which the
    // table watches for in a console plot's output).
    {"reads the calibration",
     {"ced t2m2t tachpos <n_tach>"}},
    {"reads the event names",
     {"plot events"}},
    {"obsolete, prints only",
     {"plot balance"}},
    {"the console's own output",
     {"plot debug"}},
    // The engine, the plate's clamps and tables, the scheduler, the
    // operator's answers and the machine's own stops.
    {"shows the arguments",
     {"engine moveto unload args", "load args", "unload args", "init args", "loaded force args",
      "balancer balance args"}},
    {"shows the help",
     {"engine moveto unload info", "load info", "unload info", "init info", "loaded force info"}},
    {"computes, drives nothing",
     {"balancer calculate", "balancer calculate args", "balancer calculate m <mlength>",
      "balancer calculate s <slength>", "balancer calculate t <thickness>", "balancer calculate i <media_type>",
      "balancer calculate ms <media_stacks>"}},
    // A developer's instruments on the media handler's own sequences: a
    // failure named in advance (the sequence that meets it ends with its
    // error told), the registration's failure modes.
    {"developer's fault injection",
     {"engine fail <string>", "registration fail <off|preload|handoff|lecoff>"}},
    // Cycle tests: switched on only while the media handler (or the
    // scheduler) is idle; the scheduler's cycle takes only the console's
    // own loads.
    {"refused unless idle",
     {"mh cycletest <enable|disable>", "scheduler cycletest <enable|disable>"}},
    // The scheduler's cancel takes back a request through the scheduler's
    // own road, which tells its requester (as the link's own cancel does).
    {"the request's own cancel",
     {"scheduler <media_instance> cancel"}},
    {"the scheduler's own nudge",
     {"scheduler wakeup"}},
    // Prompts, the panels' locks and the board's reset.
    {"developer's test prompt",
     {"suspend add <error_code>", "suspend add <error_code> <type>",
      "suspend add <error_code> <type> <buttons>"}},
    {"developer's prompt queue",
     {"suspend remove <suspend_id>"}},
    {"the panels' locks",
     {"door lock"}},
    {"the panels' locks, refused unless idle",
     {"door unlock"}},
    {"restarts the board",
     {"tarn reset"}},
    // The autoloader's feed mechanisms.
    // A forced input stands in for the plant (a sensor or switch the world
    // changes): a holder meets it as it meets the real one.
    {"the plant's input",
     {"scan <ioname> release", "scan <ioname> force <value>"}},
    // A forced failure is the developer's fault injection: the holder's own
    // sequence fails at that step and suspends, told to its caller (40214),
    // and clearing it is how such a suspended job goes on.
    {"forced fault, told",
     {"cassette fail <string>", "picker fail <string>", "fetcher fail <string>", "loadtable fail <string>",
      "unloadtable fail <string>", "ejector fail <string>"}},
    // The link's traces and its unsolicited messages.
    {"the link's traces and messages",
     {"wmd", "wmd listcmd", "wmd promptinfo", "wmd diag", "wmd diag <enable|disable>", "wmd diag cmd",
      "wmd diag cmd <enable|disable>", "wmd diag resp", "wmd diag resp <enable|disable>", "wmd diag umsg",
      "wmd diag umsg <enable|disable>", "wmd diag uerr", "wmd diag uerr <enable|disable>",
      "wmd cmd all <enable|disable>", "wmd cmd <code>", "wmd cmd <code> <enable|disable>", "wmd uerr <code>",
      "wmd umsg", "wmd umsg <enable|disable>"}},
    // Parameters, properties, the link's lockout, the status flags and the
    // board: what they show. Their lines that write a value a running holder
    // reads (a group's value, a property, a flag's mask) are typed above.
    {"reads",
     {"set", "set search <TERMS>", "set <GROUP>", "set <GROUP> copy <C>", "set <GROUP> copy <C> <PARAMETER>",
      "set <GROUP> <PARAMETER>", "prm all", "prm diff", "prm limit", "prm group", "prm search <TERMS>", "prm access",
      "prm hazardous media", "prm <GROUP>", "prm <GROUP> limit", "prm <GROUP> copy <C>",
      "prm <GROUP> copy <C> <PARAMETER>", "prm <GROUP> copy <C> <PARAMETER> all", "prm <GROUP> <PARAMETER>",
      "prm <GROUP> <PARAMETER> limit", "prm <GROUP> <PARAMETER> all", "prmdef key <K>", "property",
      "property read <number>", "property read <number> <index>", "property read <number> <index> <secondaryindex>",
      "lockout", "mask", "mask all", "tarn diagport", "tarn fiber", "tarn temp", "tarn power", "tarn hcs12",
      "tarn boot", "tarn telnet_diag", "tarn term", "tarn log", "tarn tempset <tempname>"}},
    {"stores what is in force, changes no value",
     {"prm saveall"}},
    {"the monitor's own access",
     {"prm access level <LEVEL>", "prm hazardous media <enable|disable>"}},
    {"the console's own port",
     {"tarn diagport Usb", "tarn diagport RS232", "tarn switch", "tarn telnet_diag <on|off>"}},
    {"the board's diagnostics, no device",
     {"tarn term <on|off>", "tarn log <on|off>", "tarn log reset", "tarn tempset <tempname> <threshold>"}},
    {"the next start's boot source",
     {"tarn boot <on|off>"}},
    {"refused unless the device is idle",
     {"lockout <enable|disable>"}},
};

// The command's words from the top of the tree, its arguments as "<name>".
std::string Words(u16 n) {
    std::vector<u16> path;
    for (u16 p = n; p != 0; p = MOP_NodeGet(p).parent) path.insert(path.begin(), p);
    std::string words;
    for (u16 p : path)
        words += (words.empty() ? "" : " ") +
                 (MOP_NodeIsLiteral(p) ? std::string(MOP_NodeGet(p).rec->token)
                                       : "<" + std::string(MOP_NodeGet(p).rec->token) + ">");
    return words;
}

class HolderTableCoverageTest : public FirmwareTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        if (GetParam())
            FwEarlierStart([] {
                for (PRD_OptionId id : {PRD_OPT_AUTOLOADER, PRD_OPT_MCU}) ASSERT_EQ(PRD_OptionStoredSet(id, 1), 0) << id;
            });
        FwBoot();
        Run([] { MOP_AccessLevelSet(MOP_ACCESS_DEVELOPER); });
    }
};

TEST_P(HolderTableCoverageTest, EveryCommandIsTypedUnderTheHoldersOrActsOnNoDevice) {
    const u8 machine = GetParam() ? kFeedOnly : kDefaultOnly;
    std::vector<u16> typed;
    std::vector<std::string> unknown;
    Run([&] {
        MOP_LockTake();
        for (const Row& row : kRows) {
            if (row.machines != kBoth && row.machines != machine) continue;
            MOP_Tokenise(row.line);
            MOP_ParseResult result;
            MOP_ParseTokens(0, 0, &result);
            if (result.code != MOP_PARSE_OK || MOP_NodeGet(result.node).rec->handler == nullptr)
                unknown.push_back(row.line);
            else
                typed.push_back(result.node);
        }
        MOP_LockGive();
    });
    EXPECT_TRUE(unknown.empty()) << "rows the tree does not take: " << ::testing::PrintToString(unknown);
    std::string untyped;
    size_t count = 0;
    std::vector<std::string> commands;
    for (u16 n = 1; n <= MOP_TreeData.count; ++n) {
        if (MOP_NodeGet(n).rec->handler == nullptr || MOP_NodeIsAlias(n) || MOP_NodeIsRetired(n)) continue;
        const std::string words = Words(n);
        commands.push_back(words);
        // A command below one this machine lacks cannot be typed on it.
        bool available = true;
        for (u16 p = n; p != 0 && available; p = MOP_NodeGet(p).parent) available = MOP_NodeAvailable(p, nullptr) != 0;
        if (!available) continue;
        if (std::find(typed.begin(), typed.end(), n) != typed.end()) continue;
        bool listed = false;
        for (const Untyped& u : kActsOnNoDevice)
            for (const char* c : u.commands) listed = listed || words == c;
        if (!listed) {
            untyped += words + "\n";
            ++count;
        }
    }
    EXPECT_EQ(count, 0u) << "commands neither typed under the holders nor listed as acting on no device:\n" << untyped;
    // Each line names one command, not the commands below it.
    std::string stale;
    for (const Untyped& u : kActsOnNoDevice)
        for (const char* c : u.commands)
            if (std::find(commands.begin(), commands.end(), c) == commands.end()) stale += std::string(c) + "\n";
    EXPECT_EQ(stale, "") << "lines that name no command of the tree";
}
INSTANTIATE_TEST_SUITE_P(BothMachines, HolderTableCoverageTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AutoloaderMcu" : "Default");
                         });

}  // namespace
