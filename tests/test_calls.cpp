// SPDX-License-Identifier: GPL-3.0-or-later
// tests/test_calls.cpp - call signs: their structure, the call lists read
// from files of our own (and Debian's, when installed), and the recogniser
// on clean text, on text with the errors a decoder makes, and on noise.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "cwgen.h"
#include "decoder/band/calls.h"
#include "support/alsa_env.h"
#include "support/gtk_env.h"

namespace {

const std::string MASTER = std::string("# known calls\nDL1ABC\nK1XYZ\n\n  EA8AB  \nnot a call\n") + std::string(2000, 'X');

const char CTY[] =
    "Fed. Rep. of Germany:     14:  28:  EU:   51.00:   -10.00:    -1.0:  DL:\n"
    "    DA,DB,DC,DD,DE,DF,DG,DH,DI,DJ,DK,DL,DM,DN,DO,DP,DQ,DR,=DF0ABC/LH;\n"
    "Canary Islands:           33:  36:  AF:   28.32:    15.85:     0.0:  EA8:\n"
    "    AM8,AN8,EA8,EB8,EC8,ED8,EE8,EF8,EG8,EH8;\n"
    "United States:            05:  08:  NA:   37.60:    91.87:     5.0:  K:\n"
    "    AA,K,N,W,=N2NL/MM(7),\n"
    "    AA0(4)[7],KH6<21.1/157.9>{OC}, ~odd~;\n"
    "garbage line without colons\n";

std::string Write_List(const std::string &dir, const char *name, const std::string &text)
{
    std::string path = dir + "/" + name;
    Write_Text_File(path, text);
    return path;
}

// Feeds text character by character, a tenth of a second each.
void Send(call_recogniser_t *rec, const std::string &text, double *t)
{
    for (char c : text) {
        *t += 0.1;
        Calls_Feed(rec, std::string(1, c).c_str(), *t);
    }
    *t += 0.1;
    Calls_Feed(rec, " ", *t);
}

std::vector<call_heard_t> Events(call_recogniser_t *rec)
{
    std::vector<call_heard_t> all;
    call_heard_t e;
    while (Calls_Next(rec, &e))
        all.push_back(e);
    return all;
}

TEST(Calls, StructureTellsCallsFromWords)
{
    for (const char *call : {"DL1ABC", "K1A", "W1AW", "2E0ABC", "9A1A", "3DA0BP", "E73A", "A61AB",
                             "DL1ABC/P", "DL1ABC/QRP", "W1ABC/4", "EA8/DL1ABC", "DL1ABC/EA8",
                             "KH6/K1ABC", "VP2E/W1ABC"})
        EXPECT_TRUE(Calls_Is_Call(nullptr, call)) << call;
    for (const char *word : {"CQ", "TEST", "DE", "5NN", "599", "73", "TNX", "QRZ", "QTH", "UR5NN",
                             "TU5NN", "QA1ABC", "DL1ABCDEF", "1ABC", "A1", "DL1", "D/L1",
                             "DL1ABC//P", "/DL1ABC", "DL1ABC/", "DL1ABC/P/P/P", "DL1AB*", "dl1abc",
                             "EA8/DL1ABC/EA8/P", "ABCDEFGHIJKLMNOPQ"})
        EXPECT_FALSE(Calls_Is_Call(nullptr, word)) << word;
}

TEST(Calls, ListsFromFilesResolveCountriesAndSurviveOddFiles)
{
    std::string dir = Make_Scratch_Dir("calls");
    std::string master = Write_List(dir, "MASTER.SCP", MASTER);
    std::string cty = Write_List(dir, "cty.dat", CTY);
    call_lists_t *lists = Calls_Load_Lists(master.c_str(), cty.c_str());
    ASSERT_NE(lists, nullptr);
    EXPECT_EQ(Calls_Master_Count(lists), 3u);
    EXPECT_TRUE(Calls_In_Master(lists, "EA8AB"));
    EXPECT_FALSE(Calls_In_Master(lists, "DL1AB"));
    const std::map<std::string, std::string> countries = {
        {"DL1ABC", "Fed. Rep. of Germany"}, {"EA8/DL1ABC", "Canary Islands"},
        {"DL1ABC/EA8", "Canary Islands"},   {"EA8AB/P", "Canary Islands"},
        {"N2NL/MM", "United States"},       {"DF0ABC/LH", "Fed. Rep. of Germany"},
        {"AA0XY", "United States"},         {"KH6/DL1ABC", "United States"}};
    for (const auto &[call, country] : countries) {
        const char *found = Calls_Country(lists, call.c_str());
        EXPECT_STREQ(found ? found : "(none)", country.c_str()) << call;
    }
    // With a country list, a prefix of no country is no call.
    EXPECT_TRUE(Calls_Is_Call(nullptr, "XX1ABC"));
    EXPECT_FALSE(Calls_Is_Call(lists, "XX1ABC"));
    Calls_Free_Lists(lists);

    // Missing, empty, too large or unreadable lists are left out; nothing fails.
    std::string empty = Write_List(dir, "empty", "# nothing\n");
    std::string huge = dir + "/huge";
    Write_Text_File(huge, "DL1ABC\n");
    ASSERT_EQ(truncate(huge.c_str(), CALLS_MAX_FILE_BYTES + 1), 0);
    for (const std::string &path : {dir + "/none", empty, huge, dir}) {
        lists = Calls_Load_Lists(path.c_str(), path.c_str());
        ASSERT_NE(lists, nullptr) << path;
        EXPECT_EQ(Calls_Master_Count(lists) + Calls_Cty_Count(lists), 0u) << path;
        EXPECT_TRUE(Calls_Is_Call(lists, "XX1ABC")) << path;
        Calls_Free_Lists(lists);
    }
}

TEST(Calls, DebiansListsWhenInstalled)
{
    if (access(CALLS_MASTER_PATH, R_OK) != 0 || access(CALLS_CTY_PATH, R_OK) != 0)
        GTEST_SKIP() << "hamradio-files is not installed";
    call_lists_t *lists = Calls_Load_Lists(CALLS_MASTER_PATH, CALLS_CTY_PATH);
    ASSERT_NE(lists, nullptr);
    EXPECT_GT(Calls_Master_Count(lists), 10000u);
    EXPECT_NE(Calls_Country(lists, "DL1ABC"), nullptr);
    EXPECT_NE(Calls_Country(lists, "W1AW/KH6"), nullptr);
    Calls_Free_Lists(lists);
}

TEST(Calls, ContextConfirmsTheSendersOwnCall)
{
    std::string dir = Make_Scratch_Dir("calls");
    call_lists_t *lists = Calls_Load_Lists(Write_List(dir, "m", MASTER).c_str(), nullptr);
    call_recogniser_t *rec = Calls_Create(lists);
    double t = 0;

    // A known call is confirmed by one CQ; a new one needs a second.
    for (const char *call : {"DL1ABC", "OK2ZZ"}) {
        Calls_Reset(rec);
        Send(rec, std::string("CQ CQ DE ") + call + " " + call + " K", &t);
        Calls_Finish(rec);
        EXPECT_STREQ(Calls_Current(rec), call == std::string("DL1ABC") ? call : "");
        Send(rec, std::string("CQ CQ DE ") + call + " " + call + " K", &t);
        Calls_Finish(rec);
        EXPECT_STREQ(Calls_Current(rec), call);
        std::vector<call_heard_t> events = Events(rec);
        ASSERT_EQ(events.size(), call == std::string("DL1ABC") ? 2u : 1u) << call;
        EXPECT_STREQ(events[0].call, call);
        EXPECT_EQ(events[0].kind, CALL_CQ);
    }

    // A contest station sends its call once per CQ, run into TEST or not.
    Calls_Reset(rec);
    for (const char *cq : {"CQ TEST OK2ZZ", "CQTEST OK2ZZ", "TEST OK2ZZ", "TEST OK2ZZ"})
        Send(rec, cq, &t);
    Calls_Finish(rec);
    std::vector<call_heard_t> events = Events(rec);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, CALL_TEST);

    // In a QSO the station called is not the sender, and nobody calls CQ;
    // a caller answering a CQ on its frequency does not take the CQ over.
    Calls_Reset(rec);
    for (int i = 0; i < 4; i++)
        Send(rec, "DL1ABC DE OK2ZZ OK2ZZ = TNX FER CALL UR 599 599 DL1ABC DE OK2ZZ K", &t);
    EXPECT_STREQ(Calls_Current(rec), "OK2ZZ");
    EXPECT_TRUE(Events(rec).empty());
    Calls_Reset(rec);
    for (int i = 0; i < 4; i++)
        Send(rec, "CQ TEST OK2ZZ K1XYZ K1XYZ K1XYZ 5NN 14 TU OK2ZZ", &t);
    events = Events(rec);
    ASSERT_FALSE(events.empty());
    for (const call_heard_t &e : events)
        EXPECT_STREQ(e.call, "OK2ZZ");

    // Odd input: unknown codes, umlauts, prosigns, overlong words, DE run into the call.
    Calls_Reset(rec);
    for (const char *s : {"*", "\xC3\x84", "<SK>", "", "QRZ?", "+"})
        Calls_Feed(rec, s, t += 0.1);
    Send(rec, std::string(300, 'A') + " DL1*BC DL1\xC3\x84" "BC", &t);
    Send(rec, "CQDEDL1ABC DEDL1ABC K", &t);
    Calls_Finish(rec);
    EXPECT_STREQ(Calls_Current(rec), "DL1ABC");
    Calls_Destroy(rec);
    Calls_Free_Lists(lists);
}

// A decoder's errors on text: a character's elements mis-read (one lost,
// added or flipped), a character split in two or run into the next, a
// word gap lost or seen inside a word.
struct Garbler {
    std::mt19937 rng;
    double rate;
    std::map<std::string, std::string> by_pattern;

    Garbler(uint32_t seed, double r) : rng(seed), rate(r)
    {
        for (char c : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/?"))
            by_pattern[Cw_Pattern(std::string(1, c))] = std::string(1, c);
    }
    std::string Read(const std::string &pattern)
    {
        auto it = by_pattern.find(pattern);
        return it != by_pattern.end() ? it->second : "*";
    }
    std::string Garble(const std::string &text)
    {
        std::string out;
        std::uniform_real_distribution<double> u(0, 1);
        for (size_t i = 0; i < text.size(); i++) {
            std::string c(1, text[i]);
            if (u(rng) >= rate) {
                out += c;
                continue;
            }
            if (c == " ") {
                continue;  // lost gap
            }
            std::string p = Cw_Pattern(c);
            size_t at = rng() % p.size();
            switch (rng() % 6) {
            case 0: p.erase(at, 1); break;
            case 1: p.insert(at, "."); break;
            case 2: p[at] = p[at] == '.' ? '-' : '.'; break;
            case 3: out += Read(p.substr(0, at + 1)) + (at + 1 < p.size() ? Read(p.substr(at + 1)) : ""); continue;
            case 4: if (i + 1 < text.size() && text[i + 1] != ' ') p += Cw_Pattern(std::string(1, text[++i])); break;
            default: out += c + " "; continue;
            }
            out += p.empty() ? "" : Read(p);
        }
        return out;
    }
};

// Stations calling CQ through a decoder that makes errors at a set
// character error rate: at most a few calls may be missed, and none may
// be wrong. Then noise read as text gives no call at all.
TEST(Calls, ErrorsMissCallsButNeverBustThem)
{
    const std::vector<std::string> forms = {"CQ CQ DE %  % K", "CQ TEST %", "TEST % %",
                                            "CQ CQ CQ DE % % % PSE K", "CQ % %"};
    std::mt19937 rng(25);
    for (double cer : {0.0, 0.05, 0.15, 0.25}) {
        int sent = 0, heard = 0;
        for (int station = 0; station < 60; station++) {
            Garbler g(1000 * station + static_cast<uint32_t>(cer * 100), cer);
            static const char *const PREFIXES[] = {"DL", "K", "OK", "EA8", "JA", "UA9", "VK", "9A", "2E"};
            std::string call = PREFIXES[rng() % 9] + std::to_string(rng() % 10);
            for (int n = 1 + rng() % 3; n > 0; n--)
                call += static_cast<char>('A' + rng() % 26);
            std::string form = forms[station % forms.size()];
            call_recogniser_t *rec = Calls_Create(nullptr);
            double t = 0;
            for (int cq = 0; cq < 8; cq++) {  // some 40 s of calling
                std::string text = form;
                for (size_t at; (at = text.find('%')) != std::string::npos;)
                    text.replace(at, 1, call);
                Send(rec, g.Garble(text), &t);
            }
            Calls_Finish(rec);
            bool got = false;
            for (const call_heard_t &e : Events(rec)) {
                EXPECT_EQ(call, e.call) << "busted at CER " << cer << ", station " << station;
                got = got || call == e.call;
            }
            sent++;
            heard += got;
            Calls_Destroy(rec);
        }
        // Busted calls are never allowed; at a quarter of the characters
        // wrong, missing many calls is the price.
        if (cer < 0.2) {
            EXPECT_GE(heard, sent * (cer < 0.1 ? 1.0 : 0.9)) << "CER " << cer;
        }
    }

    // Decoded noise: random characters and words, with the calling words
    // among them so that every context occurs.
    call_recogniser_t *rec = Calls_Create(nullptr);
    const std::string chars = "EEEETTTTIIAANNMSUDRWKGOHVFLPJBXCYZQ0123456789/";
    const char *const words[] = {"CQ", "DE", "TEST", "K", "QRZ", "TU"};
    double t = 0;
    for (int i = 0; i < 200000; i++) {
        if (rng() % 5 == 0)
            Send(rec, rng() % 3 ? words[rng() % 6] : "", &t);
        else
            Calls_Feed(rec, std::string(1, chars[rng() % chars.size()]).c_str(), t += 0.1);
    }
    EXPECT_TRUE(Events(rec).empty());
    EXPECT_STREQ(Calls_Current(rec), "");
    Calls_Destroy(rec);
}

}  // namespace
