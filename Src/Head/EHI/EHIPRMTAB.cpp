// The head parameter tables 4, 47, 48, 49, 50 and the map from the head's
// parameter memory to their keys.
#include "Head/EHI/EHIPRMTAB.h"

namespace {

// Describes the head's parameters as static data with no logic of its own: definition tables say
// what each parameter is, and a map says where its bytes lie. The numeric key joins the two views,
// so a change to a key, type, sign or repeat count has to be made in both. The constants feed the
// definitions by address, and EHIPRM_Tables gathers the definitions under their table numbers.
// F_V1 is the one bound of wpwrcal: an upper limit of 500, with null in the default and lower
// slots.
const u32 F_V1 = 500;
// Default, lower and upper limit of swidth in table 4. The constants are declared as default,
// lower, upper, but a definition takes them as default, upper, lower, so its row reads F_V2, F_V4,
// F_V3: 224, 240, 32. Swapping the last two would turn the range 32 to 240 upside down, and the
// compiler would accept it because both are pointers to u16.
const u16 F_V2 = 224;
const u16 F_V3 = 32;
const u16 F_V4 = 240;
// Trio for table 4's soffset: default 0, range 0 to 120. Default and lower limit are equal yet
// kept as two constants. Each constant in this list is used by exactly one parameter, so either
// can be changed without moving the other or touching another row.
const u16 F_V5 = 0;
const u16 F_V6 = 0;
const u16 F_V7 = 120;
// Trio for fmod, default -0.02 in the range -1 to 1. Bounds of PRM_TYPE_FIXED parameters are held
// as double, while integer parameters use a constant of their own width and sign. The definition
// fields accept addresses of u16, s16, u32 and double without a cast, which in C++ means they are
// untyped pointers, so nothing at compile time checks that a constant matches the type named in
// its row.
const double F_V8 = -0.02;
const double F_V9 = -1;
const double F_V10 = 1;
// Default of nomlsrcur, in the row's unit of Amps. The upper and lower slots of that row are null,
// so this definition states a default and no range.
const double F_V11 = 27.3;
// Default of table 4's swidthn, without limits there. Table 47 has its own swidthn, which starts
// from the same 112 through F_V80 but also carries a range, so a change here does not reach the
// per-entry default.
const u16 F_V12 = 112;
// Default of table 4's soffsetn, again without limits. The table 47 column of the same name
// repeats the 56 in F_V83.
const u16 F_V13 = 56;
// The next three are defaults without limits for casehigh, caselow and humidity, in that order.
// The first two are in celsius and the third in percent. As defaults, casehigh at 25 lies above
// caselow at 21, but no field in either row ties the two together.
const double F_V14 = 25;
const double F_V15 = 21;
const double F_V16 = 30;
// Trio for lsrmode: default 0, range 0 to 3, which gives four possible values. The limits are
// inclusive by the look of the other trios, where a default may equal its lower limit, as it does
// here.
const u16 F_V17 = 0;
const u16 F_V18 = 0;
const u16 F_V19 = 3;
// Trio for the column named type in table 4: default 0, range 0 to 3. The numbers match those of
// lsrmode, but the constants are separate, so widening one range leaves the other alone.
const u16 F_V20 = 0;
const u16 F_V21 = 0;
const u16 F_V22 = 3;
// Trio for bmcurve, the first of the table 47 bounds; from here to the end of the list the
// constants belong to that table. The value is a signed percentage, default 0 in the range -100 to
// 100, so the constants are s16 to match PRM_TYPE_S16 and the map row must keep its sign flag. One
// trio serves all 16 entries of a column.
const s16 F_V23 = 0;
const s16 F_V24 = -100;
const s16 F_V25 = 100;
// Trio for bmslope, with the same signed percentage range as bmcurve.
const s16 F_V26 = 0;
const s16 F_V27 = -100;
const s16 F_V28 = 100;
// Trio for fmode: default 0, range 0 to 6, seven values in all. Adding another mode means raising
// F_V31 as well.
const u16 F_V29 = 0;
const u16 F_V30 = 0;
const u16 F_V31 = 6;
// Trio for sv in m/sec: default 2.77, range 0 to 11. The parameter is PRM_TYPE_FIXED, but its map
// row is one of the few fixed ones that takes four bytes and has 0 in the fourth column, so the
// type here does not by itself tell how the value is stored in the head.
const double F_V32 = 2.77;
const double F_V33 = 0;
const double F_V34 = 11;
// Trio for svn, a copy of the sv numbers. Its storage also matches: four bytes at offset 70,
// directly after sv at 66.
const double F_V35 = 2.77;
const double F_V36 = 0;
const double F_V37 = 11;
// Trio for ds in RPM: default 150, range 0 to 800. It is stored in four bytes like sv and svn.
const double F_V38 = 150;
const double F_V39 = 0;
const double F_V40 = 800;
// Trio for wpower in watts: default 10, range 0 to 30. Unlike sv, this fixed value is mapped to
// two bytes with 1 in the fourth map column, so a wider range or finer step has to fit in 16 bits.
const double F_V41 = 10;
const double F_V42 = 0;
const double F_V43 = 30;
// Trio for bmcurven, equal in numbers to bmcurve: default 0, range -100 to 100 percent.
const s16 F_V44 = 0;
const s16 F_V45 = -100;
const s16 F_V46 = 100;
// Trio for bmslopen, equal in numbers to bmslope.
const s16 F_V47 = 0;
const s16 F_V48 = -100;
const s16 F_V49 = 100;
// Trio for dsn in RPM. Default and upper limit match ds at 150 and 800, but the lower limit is 1
// where ds has 0, so zero is inside the range of ds and outside that of dsn. Keep this difference
// in mind before merging the two sets.
const double F_V50 = 150;
const double F_V51 = 1;
const double F_V52 = 800;
// Trio for wpowern in watts, with the numbers of wpower: default 10, range 0 to 30.
const double F_V53 = 10;
const double F_V54 = 0;
const double F_V55 = 30;
// Trio for sens in mJ/cm^2: default 170, range 0 to 500. It is the last of the five fixed columns
// that the map stores in four bytes; the others are sv, svn, ds and dsn.
const double F_V56 = 170;
const double F_V57 = 0;
const double F_V58 = 500;
// Trio for sensadj, a signed percentage with default 0 and range -100 to 100. It needs the signed
// type and the map's sign flag, since half of its range is negative.
const s16 F_V59 = 0;
const s16 F_V60 = -100;
const s16 F_V61 = 100;
// Trio for wpowere in watts: default 10, range 0 to 30, as for wpower.
const double F_V62 = 10;
const double F_V63 = 0;
const double F_V64 = 30;
// Trio for wpowers in watts. The range is the 0 to 30 of the other power columns, but the default
// is 0 rather than 10, so this trio cannot stand in for theirs.
const double F_V65 = 0;
const double F_V66 = 0;
const double F_V67 = 30;
// Trio for sr: default 0.1, range 0.01 to 10. The range starts above zero, so 0 is not a valid
// value here, unlike in the other table 47 columns, apart from dsn and the two width columns
// swidth and swidthn.
const double F_V68 = 0.1;
const double F_V69 = 0.01;
const double F_V70 = 10;
// Trio for sd in microns: default 0, range -1000 to 1000. The range exceeds what eight bits can
// hold but fits easily in the signed two-byte field that the map gives it.
const s16 F_V71 = 0;
const s16 F_V72 = -1000;
const s16 F_V73 = 1000;
// Trio for table 47's swidth: default 224, range 32 to 480. Default and lower limit match the
// swidth of table 4, but the upper limit is twice the 240 used there, so a value such as 300 lies
// in this range and not in that one. The two parameters share a name, and only the table or key
// tells them apart.
const u16 F_V74 = 224;
const u16 F_V75 = 32;
const u16 F_V76 = 480;
// Trio for table 47's soffset: default 0, range 0 to 240, where table 4's soffset stops at 120.
const u16 F_V77 = 0;
const u16 F_V78 = 0;
const u16 F_V79 = 240;
// Trio for table 47's swidthn: default 112, range 32 to 240. Default and upper limit are half
// those of swidth beside it, 224 and 480, while the lower limit is the same 32. The link is by
// value alone, so changing one trio leaves the other as it is.
const u16 F_V80 = 112;
const u16 F_V81 = 32;
const u16 F_V82 = 240;
// Trio for table 47's soffsetn: default 56, range 0 to 120. The upper limit is half the 240 of
// soffset, but the default is not derived that way, as soffset starts at 0.
const u16 F_V83 = 56;
const u16 F_V84 = 0;
const u16 F_V85 = 120;
// Trio for imode: default 0, range 0 to 2, three values in all.
const u16 F_V86 = 0;
const u16 F_V87 = 0;
const u16 F_V88 = 2;
// Trio for fheadcal: default 5, range 0 to 20. The row that uses it stands last in table 47
// although its key is 4720, because rows follow memory order and its field comes after that of
// 4725.
const double F_V89 = 5;
const double F_V90 = 0;
const double F_V91 = 20;

// Keys are the table number times 100 plus a column number, so 4 and column 25 give 425. Rows
// follow the order of the map and not of the keys, which is why 425 stands between 403 and 404.
// Keys 401 to 425 lie in one memory block and 440 to 484 in a second. Both numbers after the type
// are 1: one element, one entry. Null bound slots state no default or limit. The closing row has
// key 0 and, by aggregate initialization, null or zero in its other fields; it marks the end, so
// new rows go before it.
const PRM_ParamDef F_Table4[] = {
    {401, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "sn", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {402, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "fshift", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {403, &PRM_StorageDefault, PRM_TYPE_U32, 1, 1, nullptr, &F_V1, nullptr, "wpwrcal", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {425, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "fextfwd", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {404, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, &F_V2, &F_V4, &F_V3, "swidth", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {405, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, &F_V5, &F_V7, &F_V6, "soffset", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {406, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "lvbias", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {407, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "onthresh", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {408, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "offthresh", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {409, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "hsslope", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {410, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "hsoffset", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {411, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "ferrcal", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {412, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, &F_V8, &F_V10, &F_V9, "fmod", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {413, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "lposcal", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {424, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "lvreverse", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {414, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "fsphase", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {415, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "scanscale", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {416, &PRM_StorageDefault, PRM_TYPE_U32, 1, 1, nullptr, nullptr, nullptr, "hpslope", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {417, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "hpoffset", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {418, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, &F_V11, nullptr, nullptr, "nomlsrcur", "Amps", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {419, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, &F_V12, nullptr, nullptr, "swidthn", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {420, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, &F_V13, nullptr, nullptr, "soffsetn", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {421, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, &F_V14, nullptr, nullptr, "casehigh", "celsius", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {422, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, &F_V15, nullptr, nullptr, "caselow", "celsius", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {423, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, &F_V16, nullptr, nullptr, "humidity", "%", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {440, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "fkp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {441, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "fki", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {442, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "fkd", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {443, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "lkp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {482, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "eminsr", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {444, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "padvance", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {445, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "lpkp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {446, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "lpki", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {447, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "lpkd", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {448, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "lpos", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {484, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "maskflt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {449, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "foffset", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {450, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "acurrent", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {451, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "fsample", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {452, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "fthresh", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {453, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "ferrdur", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {454, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "fsettle", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {455, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "fpower", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {456, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "bkp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {457, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "bki", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {458, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "bkd", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {459, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "bposn", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {460, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "bsample", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {461, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "wkp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {462, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "wki", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {463, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "wkd", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {464, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "wenable", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {465, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "wsample", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {466, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "bpgain", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {483, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "eover", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {467, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "bpmaxerr", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {468, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "scanlpos", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {469, &PRM_StorageDefault, PRM_TYPE_U32, 1, 1, nullptr, nullptr, nullptr, "scands", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {470, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "nlpwm", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {471, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "vb", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {472, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "hpwrgain", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {473, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, &F_V17, &F_V19, &F_V18, "lsrmode", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {474, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "flpos", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {475, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "diag0", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {476, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "diag1", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {477, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "diag2", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {478, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "diag3", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {479, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "diag4", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {480, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "diag5", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {481, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, &F_V20, &F_V22, &F_V21, "type", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {0},
};

// Single-entry definitions without defaults or limits, split over two memory blocks: 4801 to 4805
// in the first and 4820 to 4823 in the second. Key 4823 comes before 4822 because its field lies
// at offset 4 and that of 4822 at offset 10. The map also has fields in these blocks without a
// definition here: four bytes at offset 4 of the first, and two-byte fields at 6 and 8 of the
// second. As in the other tables, the rows share one write handler and one access check, so
// neither varies by parameter here.
const PRM_ParamDef F_Table48[] = {
    {4801, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "fmsl", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4802, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "fmsw", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4803, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "sssa", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4804, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "rt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4805, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "dpi", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4820, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "lrt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4821, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "brt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4823, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "config", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4822, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "fnm", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {0},
};

// Sixteen entries per column, the second number after the type, which must agree with the repeat
// count in the map. For the two string columns the first number is one more than the length in the
// map: 21 against 20 for name and 11 against 10 for colour, which leaves room for a terminating
// zero. The numeric columns hold one element per entry. Several names also occur in table 4, such
// as swidth and soffset, so a lookup by name needs the table as well. Keys 4721 to 4725 precede
// 4720 to follow memory order.
const PRM_ParamDef F_Table47[] = {
    {4701, &PRM_StorageDefault, PRM_TYPE_STRING, 21, 16, nullptr, nullptr, nullptr, "name", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4702, &PRM_StorageDefault, PRM_TYPE_STRING, 11, 16, nullptr, nullptr, nullptr, "colour", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4703, &PRM_StorageDefault, PRM_TYPE_S16, 1, 16, &F_V23, &F_V25, &F_V24, "bmcurve", "%", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4704, &PRM_StorageDefault, PRM_TYPE_S16, 1, 16, &F_V26, &F_V28, &F_V27, "bmslope", "%", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4705, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, &F_V29, &F_V31, &F_V30, "fmode", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4706, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V32, &F_V34, &F_V33, "sv", "m/sec", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4707, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V35, &F_V37, &F_V36, "svn", "m/sec", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4708, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V38, &F_V40, &F_V39, "ds", "RPM", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4709, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V41, &F_V43, &F_V42, "wpower", "watts", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4710, &PRM_StorageDefault, PRM_TYPE_S16, 1, 16, &F_V44, &F_V46, &F_V45, "bmcurven", "%", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4711, &PRM_StorageDefault, PRM_TYPE_S16, 1, 16, &F_V47, &F_V49, &F_V48, "bmslopen", "%", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4712, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V50, &F_V52, &F_V51, "dsn", "RPM", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4713, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V53, &F_V55, &F_V54, "wpowern", "watts", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4714, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V56, &F_V58, &F_V57, "sens", "mJ/cm^2", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4715, &PRM_StorageDefault, PRM_TYPE_S16, 1, 16, &F_V59, &F_V61, &F_V60, "sensadj", "%", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4716, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V62, &F_V64, &F_V63, "wpowere", "watts", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4717, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V65, &F_V67, &F_V66, "wpowers", "watts", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4718, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V68, &F_V70, &F_V69, "sr", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4719, &PRM_StorageDefault, PRM_TYPE_S16, 1, 16, &F_V71, &F_V73, &F_V72, "sd", "microns", EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4721, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, &F_V74, &F_V76, &F_V75, "swidth", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4722, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, &F_V77, &F_V79, &F_V78, "soffset", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4723, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, &F_V80, &F_V82, &F_V81, "swidthn", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4724, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, &F_V83, &F_V85, &F_V84, "soffsetn", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4725, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, &F_V86, &F_V88, &F_V87, "imode", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4720, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 16, &F_V89, &F_V91, &F_V90, "fheadcal", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {0},
};

// Five unsigned 16-bit columns with 16 entries each, the same number of entries as table 47, and
// no defaults, limits or units. In the map the fields of one entry follow each other at offsets 0,
// 2, 4, 6 and 8, so an entry covers ten bytes. The 16 must stay equal to the count in those map
// rows.
const PRM_ParamDef F_Table49[] = {
    {4901, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, nullptr, nullptr, nullptr, "plots", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4902, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, nullptr, nullptr, nullptr, "fplots", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4903, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, nullptr, nullptr, nullptr, "retrace", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4904, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, nullptr, nullptr, nullptr, "edges", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {4905, &PRM_StorageDefault, PRM_TYPE_U16, 1, 16, nullptr, nullptr, nullptr, "fedges", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {0},
};

// Three groups of 29 columns with the same types in the same order: keys from 5001, from 5030 with
// names in p, and from 5059 with names in s. Each group has one threshold, then four sets of slp,
// icpt, lin, mean, max, min and dev: 1 + 4 * 7 = 29. Adding 29 to a key gives its counterpart, as
// with bp1slp 5016, pbp1slp 5045 and sbp1slp 5074. A column added to one group breaks this step
// unless the others get it too. Names have at most eight characters, hence pnosicpt without the e.
const PRM_ParamDef F_Table50[] = {
    {5001, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "ldthresh", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5002, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "noseslp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5003, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "noseicpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5004, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "noselin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5005, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "nosemean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5006, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "nosemax", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5007, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "nosemin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5008, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "nosedev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5009, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "bp0slp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5010, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "bp0icpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5011, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "bp0lin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5012, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "bp0mean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5013, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "bp0max", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5014, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "bp0min", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5015, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "bp0dev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5016, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "bp1slp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5017, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "bp1icpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5018, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "bp1lin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5019, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "bp1mean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5020, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "bp1max", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5021, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "bp1min", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5022, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "bp1dev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5023, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "lddslp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5024, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "lddicpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5025, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "lddlin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5026, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "lddmean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5027, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "lddmax", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5028, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "lddmin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5029, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "ld_dev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5030, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "prthresh", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5031, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "pnoseslp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5032, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "pnosicpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5033, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "pnoselin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5034, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "pnosmean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5035, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "pnosemax", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5036, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "pnosemin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5037, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "pnosedev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5038, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "pbp0slp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5039, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "pbp0icpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5040, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "pbp0lin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5041, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "pbp0mean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5042, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "pbp0max", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5043, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "pbp0min", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5044, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "pbp0dev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5045, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "pbp1slp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5046, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "pbp1icpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5047, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "pbp1lin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5048, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "pbp1mean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5049, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "pbp1max", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5050, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "pbp1min", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5051, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "pbp1dev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5052, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "plddslp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5053, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "plddicpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5054, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "plddlin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5055, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "plddmean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5056, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "plddmax", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5057, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "plddmin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5058, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "pld_dev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5059, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "shthresh", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5060, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "snoseslp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5061, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "snosicpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5062, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "snoselin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5063, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "snosmean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5064, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "snosemax", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5065, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "snosemin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5066, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "snosedev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5067, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "sbp0slp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5068, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "sbp0icpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5069, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "sbp0lin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5070, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "sbp0mean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5071, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "sbp0max", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5072, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "sbp0min", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5073, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "sbp0dev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5074, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "sbp1slp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5075, &PRM_StorageDefault, PRM_TYPE_S16, 1, 1, nullptr, nullptr, nullptr, "sbp1icpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5076, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "sbp1lin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5077, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "sbp1mean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5078, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "sbp1max", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5079, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "sbp1min", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5080, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, nullptr, nullptr, nullptr, "sbp1dev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5081, &PRM_StorageDefault, PRM_TYPE_S32, 1, 1, nullptr, nullptr, nullptr, "slddslp", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5082, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "slddicpt", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5083, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "slddlin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5084, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "slddmean", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5085, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "slddmax", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5086, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "slddmin", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {5087, &PRM_StorageDefault, PRM_TYPE_FIXED, 1, 1, nullptr, nullptr, nullptr, "sld_dev", nullptr, EHIPRM_HeadWrite, PRM_ACCESS_ALWAYS, 1, EHIPRM_Accessible},
    {0},
};

}  // namespace

// Entry point to the definitions, in rising table number although table 48 is defined above table
// 47. No row stores a length, so code that walks a table depends on its closing zero key. The
// array size comes from EHIPRM_TABLE_COUNT: too many rows fail to compile, while too few compile
// and leave trailing rows with number 0 and null pointers, so the count has to change together
// with the list. The tables themselves are private to this source and are reached from elsewhere
// through these pointers.
const EHIPRM_Table EHIPRM_Tables[EHIPRM_TABLE_COUNT] = {
    {4, "head", F_Table4},
    {47, "hdm", F_Table47},
    {48, "hdp", F_Table48},
    {49, "hms", F_Table49},
    {50, "servo_stat", F_Table50},
};

// Columns are byte offset, two block selectors, kind (1 scaled, 2 string), sign flag, entry count,
// size and key. Key 0 marks a field without a parameter, kept so that the block has no holes.
// Offsets restart at 0 per block and grow by size: 403 at 4 takes four bytes, so 425 is at 8.
// Strings are the exception: size 20 at offset 0 is followed by offset 40, two bytes per
// character. In block 7, equal fields of the three groups lie 66 bytes apart: 34, 100, 166. For
// 16-entry rows the offset is within one entry. EHIPRM_MAP_ROWS must match the 204 rows.
const EHI_ParameterMapRow EHIPRM_Map[EHIPRM_MAP_ROWS] = {
    {0, 0, 0, 0, 0, 1, 2, 401},
    {2, 0, 0, 0, 1, 1, 2, 402},
    {4, 0, 0, 0, 0, 1, 4, 403},
    {8, 0, 0, 0, 0, 1, 2, 425},
    {10, 0, 0, 0, 0, 1, 2, 404},
    {12, 0, 0, 0, 0, 1, 2, 405},
    {14, 0, 0, 0, 0, 1, 2, 406},
    {16, 0, 0, 0, 1, 1, 2, 407},
    {18, 0, 0, 0, 1, 1, 2, 408},
    {20, 0, 0, 1, 1, 1, 2, 409},
    {22, 0, 0, 0, 1, 1, 2, 410},
    {24, 0, 0, 0, 0, 1, 2, 0},
    {26, 0, 0, 1, 0, 1, 2, 411},
    {28, 0, 0, 1, 1, 1, 2, 412},
    {30, 0, 0, 1, 0, 1, 2, 413},
    {32, 0, 0, 0, 0, 1, 2, 424},
    {34, 0, 0, 0, 0, 1, 2, 414},
    {36, 0, 0, 0, 1, 1, 2, 415},
    {38, 0, 0, 0, 0, 1, 2, 0},
    {40, 0, 0, 0, 0, 1, 2, 0},
    {42, 0, 0, 0, 0, 1, 4, 416},
    {46, 0, 0, 0, 1, 1, 4, 417},
    {50, 0, 0, 1, 0, 1, 2, 418},
    {52, 0, 0, 0, 0, 1, 2, 419},
    {54, 0, 0, 0, 0, 1, 2, 420},
    {56, 0, 0, 1, 0, 1, 2, 421},
    {58, 0, 0, 1, 0, 1, 2, 422},
    {60, 0, 0, 1, 0, 1, 2, 423},
    {0, 0, 1, 1, 0, 1, 2, 440},
    {2, 0, 1, 1, 0, 1, 2, 441},
    {4, 0, 1, 1, 0, 1, 2, 442},
    {6, 0, 1, 1, 0, 1, 2, 443},
    {8, 0, 1, 1, 0, 1, 2, 482},
    {10, 0, 1, 0, 0, 1, 2, 444},
    {12, 0, 1, 1, 0, 1, 2, 445},
    {14, 0, 1, 1, 0, 1, 2, 446},
    {16, 0, 1, 1, 0, 1, 2, 447},
    {18, 0, 1, 0, 1, 1, 2, 448},
    {20, 0, 1, 0, 0, 1, 2, 484},
    {22, 0, 1, 0, 1, 1, 2, 449},
    {24, 0, 1, 0, 1, 1, 2, 450},
    {26, 0, 1, 0, 0, 1, 2, 451},
    {28, 0, 1, 0, 0, 1, 2, 452},
    {30, 0, 1, 0, 0, 1, 2, 453},
    {32, 0, 1, 0, 0, 1, 2, 454},
    {34, 0, 1, 1, 0, 1, 2, 455},
    {36, 0, 1, 0, 0, 1, 2, 0},
    {38, 0, 1, 1, 0, 1, 2, 456},
    {40, 0, 1, 1, 0, 1, 2, 457},
    {42, 0, 1, 1, 0, 1, 2, 458},
    {44, 0, 1, 0, 1, 1, 2, 459},
    {46, 0, 1, 0, 0, 1, 2, 460},
    {48, 0, 1, 1, 0, 1, 2, 461},
    {50, 0, 1, 1, 0, 1, 2, 462},
    {52, 0, 1, 1, 0, 1, 2, 463},
    {54, 0, 1, 0, 0, 1, 2, 464},
    {56, 0, 1, 0, 0, 1, 2, 465},
    {58, 0, 1, 0, 0, 1, 2, 466},
    {60, 0, 1, 1, 0, 1, 2, 483},
    {62, 0, 1, 1, 0, 1, 2, 467},
    {64, 0, 1, 0, 1, 1, 2, 468},
    {66, 0, 1, 0, 0, 1, 4, 469},
    {70, 0, 1, 0, 0, 1, 2, 470},
    {72, 0, 1, 0, 1, 1, 2, 471},
    {74, 0, 1, 0, 0, 1, 2, 472},
    {76, 0, 1, 0, 0, 1, 2, 473},
    {78, 0, 1, 0, 1, 1, 2, 474},
    {80, 0, 1, 0, 0, 1, 2, 475},
    {82, 0, 1, 0, 0, 1, 2, 476},
    {84, 0, 1, 0, 1, 1, 2, 477},
    {86, 0, 1, 0, 1, 1, 2, 478},
    {88, 0, 1, 0, 1, 1, 2, 479},
    {90, 0, 1, 0, 1, 1, 2, 480},
    {92, 0, 1, 0, 0, 1, 2, 0},
    {94, 0, 1, 0, 0, 1, 2, 481},
    {0, 1, 0, 0, 0, 1, 2, 4801},
    {2, 1, 0, 1, 0, 1, 2, 4802},
    {4, 1, 0, 0, 1, 1, 4, 0},
    {8, 1, 0, 0, 1, 1, 4, 4803},
    {12, 1, 0, 0, 0, 1, 2, 4804},
    {14, 1, 0, 0, 0, 1, 2, 4805},
    {0, 1, 1, 0, 0, 1, 2, 4820},
    {2, 1, 1, 0, 0, 1, 2, 4821},
    {4, 1, 1, 0, 0, 1, 2, 4823},
    {6, 1, 1, 0, 0, 1, 2, 0},
    {8, 1, 1, 0, 0, 1, 2, 0},
    {10, 1, 1, 0, 0, 1, 2, 4822},
    {0, 8, 0, 0, 0, 16, 2, 4901},
    {2, 8, 0, 0, 0, 16, 2, 4902},
    {4, 8, 0, 0, 0, 16, 2, 4903},
    {6, 8, 0, 0, 0, 16, 2, 4904},
    {8, 8, 0, 0, 0, 16, 2, 4905},
    {0, 7, 0, 1, 0, 1, 2, 5001},
    {2, 7, 0, 0, 1, 1, 4, 5002},
    {6, 7, 0, 1, 1, 1, 2, 5003},
    {8, 7, 0, 1, 0, 1, 2, 5004},
    {10, 7, 0, 1, 0, 1, 2, 5005},
    {12, 7, 0, 1, 0, 1, 2, 5006},
    {14, 7, 0, 1, 0, 1, 2, 5007},
    {16, 7, 0, 1, 0, 1, 2, 5008},
    {18, 7, 0, 0, 1, 1, 4, 5009},
    {22, 7, 0, 0, 1, 1, 2, 5010},
    {24, 7, 0, 1, 0, 1, 2, 5011},
    {26, 7, 0, 0, 0, 1, 2, 5012},
    {28, 7, 0, 0, 0, 1, 2, 5013},
    {30, 7, 0, 0, 0, 1, 2, 5014},
    {32, 7, 0, 0, 0, 1, 2, 5015},
    {34, 7, 0, 0, 1, 1, 4, 5016},
    {38, 7, 0, 0, 1, 1, 2, 5017},
    {40, 7, 0, 1, 0, 1, 2, 5018},
    {42, 7, 0, 0, 0, 1, 2, 5019},
    {44, 7, 0, 0, 0, 1, 2, 5020},
    {46, 7, 0, 0, 0, 1, 2, 5021},
    {48, 7, 0, 0, 0, 1, 2, 5022},
    {50, 7, 0, 0, 1, 1, 4, 5023},
    {54, 7, 0, 1, 1, 1, 2, 5024},
    {56, 7, 0, 1, 0, 1, 2, 5025},
    {58, 7, 0, 1, 0, 1, 2, 5026},
    {60, 7, 0, 1, 0, 1, 2, 5027},
    {62, 7, 0, 1, 0, 1, 2, 5028},
    {64, 7, 0, 1, 0, 1, 2, 5029},
    {66, 7, 0, 1, 0, 1, 2, 5030},
    {68, 7, 0, 0, 1, 1, 4, 5031},
    {72, 7, 0, 1, 1, 1, 2, 5032},
    {74, 7, 0, 1, 0, 1, 2, 5033},
    {76, 7, 0, 1, 0, 1, 2, 5034},
    {78, 7, 0, 1, 0, 1, 2, 5035},
    {80, 7, 0, 1, 0, 1, 2, 5036},
    {82, 7, 0, 1, 0, 1, 2, 5037},
    {84, 7, 0, 0, 1, 1, 4, 5038},
    {88, 7, 0, 0, 1, 1, 2, 5039},
    {90, 7, 0, 1, 0, 1, 2, 5040},
    {92, 7, 0, 0, 0, 1, 2, 5041},
    {94, 7, 0, 0, 0, 1, 2, 5042},
    {96, 7, 0, 0, 0, 1, 2, 5043},
    {98, 7, 0, 0, 0, 1, 2, 5044},
    {100, 7, 0, 0, 1, 1, 4, 5045},
    {104, 7, 0, 0, 1, 1, 2, 5046},
    {106, 7, 0, 1, 0, 1, 2, 5047},
    {108, 7, 0, 0, 0, 1, 2, 5048},
    {110, 7, 0, 0, 0, 1, 2, 5049},
    {112, 7, 0, 0, 0, 1, 2, 5050},
    {114, 7, 0, 0, 0, 1, 2, 5051},
    {116, 7, 0, 0, 1, 1, 4, 5052},
    {120, 7, 0, 1, 1, 1, 2, 5053},
    {122, 7, 0, 1, 0, 1, 2, 5054},
    {124, 7, 0, 1, 0, 1, 2, 5055},
    {126, 7, 0, 1, 0, 1, 2, 5056},
    {128, 7, 0, 1, 0, 1, 2, 5057},
    {130, 7, 0, 1, 0, 1, 2, 5058},
    {132, 7, 0, 1, 0, 1, 2, 5059},
    {134, 7, 0, 0, 1, 1, 4, 5060},
    {138, 7, 0, 1, 1, 1, 2, 5061},
    {140, 7, 0, 1, 0, 1, 2, 5062},
    {142, 7, 0, 1, 0, 1, 2, 5063},
    {144, 7, 0, 1, 0, 1, 2, 5064},
    {146, 7, 0, 1, 0, 1, 2, 5065},
    {148, 7, 0, 1, 0, 1, 2, 5066},
    {150, 7, 0, 0, 1, 1, 4, 5067},
    {154, 7, 0, 0, 1, 1, 2, 5068},
    {156, 7, 0, 1, 0, 1, 2, 5069},
    {158, 7, 0, 0, 0, 1, 2, 5070},
    {160, 7, 0, 0, 0, 1, 2, 5071},
    {162, 7, 0, 0, 0, 1, 2, 5072},
    {164, 7, 0, 0, 0, 1, 2, 5073},
    {166, 7, 0, 0, 1, 1, 4, 5074},
    {170, 7, 0, 0, 1, 1, 2, 5075},
    {172, 7, 0, 1, 0, 1, 2, 5076},
    {174, 7, 0, 0, 0, 1, 2, 5077},
    {176, 7, 0, 0, 0, 1, 2, 5078},
    {178, 7, 0, 0, 0, 1, 2, 5079},
    {180, 7, 0, 0, 0, 1, 2, 5080},
    {182, 7, 0, 0, 1, 1, 4, 5081},
    {186, 7, 0, 1, 1, 1, 2, 5082},
    {188, 7, 0, 1, 0, 1, 2, 5083},
    {190, 7, 0, 1, 0, 1, 2, 5084},
    {192, 7, 0, 1, 0, 1, 2, 5085},
    {194, 7, 0, 1, 0, 1, 2, 5086},
    {196, 7, 0, 1, 0, 1, 2, 5087},
    {0, 2, 0, 2, 0, 16, 20, 4701},
    {40, 2, 0, 2, 0, 16, 10, 4702},
    {60, 2, 0, 0, 1, 16, 2, 4703},
    {62, 2, 0, 0, 1, 16, 2, 4704},
    {64, 2, 0, 0, 0, 16, 2, 4705},
    {66, 2, 0, 0, 0, 16, 4, 4706},
    {70, 2, 0, 0, 0, 16, 4, 4707},
    {74, 2, 0, 0, 0, 16, 4, 4708},
    {78, 2, 0, 1, 0, 16, 2, 4709},
    {80, 2, 0, 0, 1, 16, 2, 4710},
    {82, 2, 0, 0, 1, 16, 2, 4711},
    {84, 2, 0, 0, 0, 16, 4, 4712},
    {88, 2, 0, 1, 0, 16, 2, 4713},
    {90, 2, 0, 0, 0, 16, 4, 4714},
    {94, 2, 0, 0, 1, 16, 2, 4715},
    {96, 2, 0, 1, 0, 16, 2, 4716},
    {98, 2, 0, 1, 0, 16, 2, 4717},
    {100, 2, 0, 1, 0, 16, 2, 4718},
    {102, 2, 0, 0, 1, 16, 2, 4719},
    {104, 2, 0, 0, 0, 16, 2, 4721},
    {106, 2, 0, 0, 0, 16, 2, 4722},
    {108, 2, 0, 0, 0, 16, 2, 4723},
    {110, 2, 0, 0, 0, 16, 2, 4724},
    {112, 2, 0, 0, 0, 16, 2, 4725},
    {114, 2, 0, 1, 0, 16, 2, 4720},
};
