// Runs the storefront and the two reference programs, alternating, and prints
// the figures as Markdown tables. See bench/README.md.

#include "probedrun.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QtGlobal>

#include "sandboxprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Settings from the command line, filled by parse(). The numbers keep these defaults unless an
// option replaces them; the four program paths have none and are required.
struct Options
{
    std::string tavimo, bare, floor, probe;
    int runs = 21;
    int cpuSeconds = 60;
    int purchases = 20;
    std::set<std::string> only;
    std::string out;
    std::string command;

    // An empty set means no --only was given, so each section runs. With "cpu,payment" given,
    // wants("startup") is false and wants("cpu") is true.
    bool wants(const std::string &part) const { return only.empty() || only.count(part); }
};

// One of the programs under comparison. `name` is the key of the result maps, and row() looks
// those up by literal name, so the two must agree. `storefront` makes idleCost() choose the
// polling plan instead of the idle one.
struct Program
{
    std::string name;
    std::string path;
    bool storefront = false;
};

// Takes its argument by value because it sorts, which leaves the caller's samples in run order. An
// even count averages the two middle values: {4, 1, 3, 2} gives 2.5, {3, 1, 2} gives 2. No samples
// give NAN, which number() prints as a dash.
double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double maximum(const std::vector<double> &values)
{
    return values.empty() ? NAN : *std::max_element(values.begin(), values.end());
}

double minimum(const std::vector<double> &values)
{
    return values.empty() ? NAN : *std::min_element(values.begin(), values.end());
}

// Nearest-rank percentile: the result is a value that was really measured, with no interpolation.
// For 21 samples and 0.9, ceil(18.9) - 1 is index 18, the 19th smallest. `fraction` must be above
// 0, as 0 would give an index of -1 before the conversion to size_t.
double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t index
        = std::min(values.size() - 1, size_t(std::ceil(fraction * double(values.size())) - 1));
    return values[index];
}

// Formats a table cell. NAN stands for "no measurement" throughout the runner, and turning it into
// a dash here lets the tables be printed even when a program has no samples.
std::string number(double value, int decimals = 1)
{
    if (std::isnan(value))
        return "–";
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

// How many times the reference `value` is: 300 against 250 gives "1.20 ×". A missing figure or a
// reference that is not positive gives a dash instead of a division.
std::string ratio(double value, double reference)
{
    if (std::isnan(value) || std::isnan(reference) || reference <= 0)
        return "–";
    return number(value / reference, 2) + " ×";
}

double ms(int64_t ns)
{
    return double(ns) / 1e6;
}

// Copies the stream until its end rather than asking for the size first, since files under /proc
// report a size of 0. A file that cannot be opened yields an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Keeps the first three fields of /proc/loadavg, the 1, 5 and 15 minute averages, and drops the
// rest of the line.
std::string loadAverage()
{
    std::string text = readFile("/proc/loadavg");
    std::istringstream words(text);
    std::string one, five, fifteen;
    words >> one >> five >> fifteen;
    return one + " / " + five + " / " + fifteen;
}

std::string machine()
{
    std::string model;
    std::istringstream cpuinfo(readFile("/proc/cpuinfo"));
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            // Skips the colon and the space after it. The loop stops at the first match because
            // the entry is repeated for each logical processor.
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    long long memoryKb = 0;
    std::istringstream meminfo(readFile("/proc/meminfo"));
    for (std::string line; std::getline(meminfo, line);) {
        // 9 is the length of "MemTotal:"; atoll skips the padding that follows and stops at the
        // unit. The value is in KiB, so the division by 1048576 below gives GiB: 16777216 becomes
        // 16.0.
        if (line.rfind("MemTotal:", 0) == 0)
            memoryKb = std::atoll(line.c_str() + 9);
    }
    utsname system {};
    uname(&system);
    std::ostringstream text;
    text << model << ", " << std::thread::hardware_concurrency() << " cores, "
         << number(double(memoryKb) / 1048576.0, 1) << " GiB; Linux " << system.release << "; Qt "
         << qVersion() << ", platform offscreen";
    return text.str();
}

// The current time, formatted through gmtime so that the "UTC" in the text holds whatever time
// zone the machine is set to.
std::string now()
{
    char text[64];
    const time_t seconds = time(nullptr);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", gmtime(&seconds));
    return text;
}

// How many editions the sandbox's catalogue offers.
int sandboxEditions(const SandboxProcess &sandbox)
{
    SandboxClient client(sandbox.origin());
    return int(
        client.api("/Index/Index", {}).data().toObject().value("goodsList").toArray().size());
}

// A home of the bench's own for every program it starts: the storefront puts
// its desktop shortcut there, and nothing of the user's is read.
class Home
{
public:
    Home()
    {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char path[] = "/tmp/plantrix-bench-XXXXXX";
        root = mkdtemp(path) ? path : "";
        mkdir((root + "/Desktop").c_str(), 0700);
        mkdir((root + "/runtime").c_str(), 0700);
    }
    const std::string &path() const { return root; }

    // Removes the directory with all the programs left in it, so a Home has to outlive the runs
    // that were given its paths.
    ~Home()
    {
        if (!root.empty())
            std::system(("rm -rf '" + root + "'").c_str());
    }

    // `scale` is the screen's scaling, "1" for 100 %. The offscreen platform
    // reports 100 DPI, which the storefront's high-DPI support would turn into
    // a scale of 1.04; the bench sets the scale itself instead, the same for
    // all three programs.
    std::map<std::string, std::string> environment(
        const std::string &shopBaseUrl, const std::string &scale = "1") const
    {
        // ProbedRun lays these over a copy of the runner's own environment: a name listed here
        // replaces the inherited value, and other variables pass through to the program.
        std::map<std::string, std::string> variables {{"HOME", root},
            {"XDG_CONFIG_HOME", root + "/config"}, {"XDG_CACHE_HOME", root + "/cache"},
            {"XDG_DATA_HOME", root + "/data"}, {"XDG_RUNTIME_DIR", root + "/runtime"},
            {"XDG_DESKTOP_DIR", root + "/Desktop"}, {"QT_QPA_PLATFORM", "offscreen"},
            {"QT_ENABLE_HIGHDPI_SCALING", "0"}, {"LC_ALL", "C.UTF-8"},
            {"PLANTRIX_SHOP_BASE_URL", shopBaseUrl}};
        if (scale != "1")
            variables["QT_SCALE_FACTOR"] = scale;
        return variables;
    }

private:
    std::string root;
};

// What one probed run reported, by event name (the first of each name).
struct Outcome
{
    int64_t start = 0;
    std::map<std::string, ProbeEvent> events;
    bool ok = false;

    // Time from just before the process was spawned to the event. An event that was not reported
    // gives NAN. The subtraction needs atNs to be on the same clock as monotonicNs(), which
    // supplied `start`.
    double sinceStartMs(const std::string &event) const
    {
        auto found = events.find(event);
        return found == events.end() ? NAN : ms(found->second.atNs - start);
    }
    double peakMiB(const std::string &event) const
    {
        auto found = events.find(event);
        return found == events.end() ? NAN : double(found->second.peakRssKb) / 1024.0;
    }
};

// Runs one program under the probe and collects its events until "done", "error", a timeout or the
// end of the pipe. `timeoutMs` limits the wait for each single event, not the whole run. If the
// program could not be started, the outcome comes back empty with ok false.
Outcome runOnce(const Options &options, const Program &program, const std::string &plan,
    const std::map<std::string, std::string> &environment, int timeoutMs)
{
    Outcome outcome;
    ProbedRun run(program.path, options.probe, plan, environment);
    if (!run.started())
        return outcome;
    outcome.start = run.startNs();
    for (;;) {
        std::optional<ProbeEvent> event = run.next(timeoutMs);
        if (!event)
            break;
        // emplace leaves an existing entry alone, which is what keeps the first event of each
        // name.
        outcome.events.emplace(event->name, *event);
        if (event->name == "done" || event->name == "error")
            break;
    }
    // Gives the program five seconds to exit by itself before it is killed. Reaping it here also
    // means it is gone before the next measurement of a sequential section starts.
    run.finish(5000);
    outcome.ok = outcome.events.count("done") && !outcome.events.count("error");
    return outcome;
}

class Bench
{
public:
    // The order matters: paymentNotice() takes programs[0] as the storefront, and startup() ends
    // its list of spreads at "floor".
    explicit Bench(const Options &options)
        : options(options)
        , programs {{"tavimo", options.tavimo, true}, {"bare", options.bare, false},
              {"floor", options.floor, false}}
    { }

    // Opens the shop, runs the wanted sections in a fixed order and then prints the report. The
    // sections write to `body` as they go. The result is the exit code: 1 if the shop did not open
    // or note() was called at least once, otherwise 0.
    int run()
    {
        if (!openShop())
            return 1;
        const std::string loadBefore = loadAverage();
        const std::string started = now();
        if (options.wants("startup"))
            startup("1");
        if (options.wants("scaled"))
            startup("1.25");
        if (options.wants("cpu"))
            idleCost();
        if (options.wants("payment"))
            paymentNotice();

        // The heading is put together last because it holds the load average after the
        // measurements; the start time and the earlier load were saved before them.
        std::ostringstream page;
        page << "Run " << started << " on " << machine() << ".\n\n"
             << "Load average (1 / 5 / 15 min) before: " << loadBefore
             << "; after: " << loadAverage() << ".\n\n"
             << "Command: `" << options.command << "`\n\n"
             << body.str();
        std::cout << page.str();
        if (!options.out.empty())
            std::ofstream(options.out) << page.str();
        return failures ? 1 : 0;
    }

private:
    std::map<std::string, std::string> environment(const std::string &scale = "1") const
    {
        return home.environment(sandbox.baseUrl().toStdString(), scale);
    }

    // The storefront buys from the sandbox shop, started with a database of
    // its own.
    bool openShop()
    {
        if (!sandbox.start()) {
            std::cerr << "the sandbox did not start: " << sandbox.errorText().toStdString() << "\n";
            return false;
        }
        // Must be known before any section runs, because the plans built there carry the count. An
        // empty catalogue counts as a failure to open the shop.
        editions = sandboxEditions(sandbox);
        return editions > 0;
    }

    // Settles an order through the sandbox's /pay/ path, as opposed to the API the storefront
    // uses. Anything but status 200 counts as failure.
    bool pay(const std::string &orderSn)
    {
        SandboxClient client(sandbox.origin());
        return client.post(QStringLiteral("/pay/") + QString::fromStdString(orderSn), "").status
            == 200;
    }

    // Goes to stderr so that stdout carries nothing but the report and can be redirected into a
    // file.
    void progress(const std::string &text) const { std::cerr << text << std::endl; }

    // 1 to 3: start -> window shown, start -> catalogue, peak RSS until then.
    void startup(const std::string &scale)
    {
        const bool fullSize = scale == "1";
        const std::string plan = "catalogue:" + std::to_string(editions);
        std::map<std::string, std::vector<double>> shown, catalogue, peak;
        // Milestones on the way to the first frame, for the breakdown below.
        const std::vector<std::string> milestones {
            "loaded", "application", "polish", "showevent", "shown"};
        // Program name, then milestone, then one value per counted run.
        std::map<std::string, std::map<std::string, std::vector<double>>> steps;
        // Round 0 warms the caches (files, fonts) and is not counted.
        for (int round = 0; round <= options.runs; ++round) {
            progress("start-up at scale " + scale + ", round " + std::to_string(round) + "/"
                + std::to_string(options.runs));
            for (size_t i = 0; i < programs.size(); ++i) {
                // Each round starts with another program, so none is always
                // the one that runs right after the bench itself was busy.
                const Program &program = programs[(i + size_t(round)) % programs.size()];
                const Outcome outcome = runOnce(options, program, plan, environment(scale), 20000);
                // A failed run adds no sample, so the medians may rest on fewer runs than the
                // heading names; the note tells the reader. This test comes before the round 0
                // one, so a failed warm-up is reported too.
                if (!outcome.ok) {
                    note("start-up run of " + program.name + " failed");
                    continue;
                }
                if (round == 0)
                    continue;
                shown[program.name].push_back(outcome.sinceStartMs("shown"));
                catalogue[program.name].push_back(outcome.sinceStartMs("catalogue"));
                peak[program.name].push_back(outcome.peakMiB("catalogue"));
                for (const std::string &milestone : milestones)
                    steps[program.name][milestone].push_back(outcome.sinceStartMs(milestone));
            }
        }

        if (fullSize)
            body << "### Start-up (median of " << options.runs << " alternating runs)\n\n";
        else
            body << "### Start-up on a screen scaled to "
                 << number(std::atof(scale.c_str()) * 100, 0) << " % (median of " << options.runs
                 << " alternating runs)\n\n";
        body << "| Figure | tavimo | bare | floor | tavimo / bare | tavimo / floor | target |\n"
             << "|---|---:|---:|---:|---:|---:|---|\n";
        // A scaled screen draws from the pictures made for twice the size,
        // which the floor does not have: its goals are wider.
        row("start → window shown (ms)", shown, 1, fullSize ? "≤ 1.2 × floor" : "≤ 1.5 × floor");
        row("start → catalogue in the edition box (ms)¹", catalogue, 1, "≤ 1.25 × floor");
        row("peak RSS until then (MiB)", peak, 1, fullSize ? "≤ 1.15 × floor" : "≤ 1.25 × floor");
        // The footnote, the spread and the breakdown by milestone belong to the full-size report;
        // the scaled one ends with its table.
        if (!fullSize) {
            body << "\n";
            return;
        }
        body << "\n¹ The references have no catalogue: their figure is the first frame. The "
                "storefront's catalogue comes from "
             << shopName() << ".\n\n";
        body << "Spread of start → window shown (min … max, ms): ";
        for (const Program &program : programs) {
            body << program.name << " " << number(minimum(shown[program.name])) << " … "
                 << number(maximum(shown[program.name])) << (program.name == "floor" ? "" : "; ");
        }
        body << ".\n\n";

        body << "Where the time goes (median ms since the process was started):\n\n"
             << "| Program | libraries loaded, main() | QApplication | first polish (window "
                "built) | show event (polished, laid out) | first frame painted |\n"
             << "|---|---:|---:|---:|---:|---:|\n";
        for (const Program &program : programs) {
            body << "| " << program.name;
            for (const std::string &milestone : milestones)
                body << " | " << number(median(steps[program.name][milestone]));
            body << " |\n";
        }
        body << "\n";
    }

    // Writes one line of the start-up table from the medians of the three programs. `values` is
    // not const because operator[] adds an empty list for a program without a successful run; its
    // median is then NAN and its cells become dashes.
    void row(const std::string &label, std::map<std::string, std::vector<double>> &values,
        int decimals, const std::string &target)
    {
        const double store = median(values["tavimo"]);
        const double bare = median(values["bare"]);
        const double floor = median(values["floor"]);
        body << "| " << label << " | " << number(store, decimals) << " | " << number(bare, decimals)
             << " | " << number(floor, decimals) << " | " << ratio(store, bare) << " | "
             << ratio(store, floor) << " | " << target << " |\n";
    }

    // 4: CPU over S seconds while an order is polled (storefront) or idle.
    void idleCost()
    {
        // The programs run at the same time, so the section takes about `cpuSeconds` instead of
        // three times that, and all three meet the same background load.
        progress("CPU while polling / idle, " + std::to_string(options.cpuSeconds) + " s");
        std::map<std::string, double> percent;
        std::vector<std::thread> threads;
        std::map<std::string, Outcome> outcomes;
        for (const Program &program : programs) {
            outcomes[program.name];
            // With the default of 60 seconds and 5 editions the storefront gets "poll:60:5" and
            // the references get "idle:60".
            const std::string plan = program.storefront
                ? "poll:" + std::to_string(options.cpuSeconds) + ":" + std::to_string(editions)
                : "idle:" + std::to_string(options.cpuSeconds);
            // `plan` is copied because it ends with this pass of the loop, while `program` refers
            // to an element of the member `programs`, which outlives the thread. The timeout is 30
            // seconds longer than the measured span, leaving room for start-up: 90000 ms by
            // default.
            threads.emplace_back([this, &program, plan, &outcomes] {
                outcomes[program.name] = runOnce(
                    options, program, plan, environment(), (options.cpuSeconds + 30) * 1000);
            });
        }
        // The outcomes are read, and note() is called, after these joins, so neither `body` nor
        // `failures` needs a lock.
        for (std::thread &thread : threads)
            thread.join();

        body << "### Cost while waiting (" << options.cpuSeconds
             << " s, the three programs side by side)\n\n"
             << "| Program | state | CPU time (ms) | of one core |\n|---|---|---:|---:|\n";
        for (const Program &program : programs) {
            const Outcome &outcome = outcomes[program.name];
            auto measure = outcome.events.find("measure");
            auto done = outcome.events.find("done");
            // An ok outcome is known to contain "done" but not "measure", so that one is tested
            // separately before either iterator is used.
            if (!outcome.ok || measure == outcome.events.end()) {
                note("CPU run of " + program.name + " failed");
                continue;
            }
            // The difference between two readings leaves out the CPU time spent on start-up. For
            // example, 60 ms of CPU over 60000 ms of wall time is 0.100 % of one core.
            const double cpu = ms(done->second.cpuNs - measure->second.cpuNs);
            const double wall = ms(done->second.atNs - measure->second.atNs);
            body << "| " << program.name << " | "
                 << (program.storefront ? "payment panel open, order polled every 2 s"
                                        : "idle after the first frame")
                 << " | " << number(cpu, 1) << " | " << number(100.0 * cpu / wall, 3) << " % |\n";
        }
        body << "\nTarget: polling ≤ 0.2 % of one core. The storefront polls " << shopName()
             << ".\n\n";
    }

    // 5: payment made on the shop -> order-history window shown.
    void paymentNotice()
    {
        progress("payment notice, " + std::to_string(options.purchases) + " purchases");
        ProbedRun run(programs[0].path, options.probe,
            "purchases:" + std::to_string(options.purchases) + ":" + std::to_string(editions),
            environment());
        // A fixed seed repeats the same series of delays from one bench run to the next, so
        // results can be compared.
        std::mt19937 random(20240615);
        std::uniform_int_distribution<int> delayMs(0, 1999);

        std::vector<double> latencies;
        std::string toPay;
        int64_t payAt = 0;
        int64_t paidAt = 0;
        // Allows 15 seconds per purchase for the whole section, 300 seconds for the default 20, so
        // that a stalled storefront cannot hold up the bench for ever.
        const int64_t deadline = monotonicNs() + int64_t(options.purchases) * 15 * 1000000000;
        while (monotonicNs() < deadline) {
            int waitMs = 1000;
            // While a payment is due, waits no longer than until `payAt`. The division rounds
            // down, so the wait may end a fraction of a millisecond early; the loop then repeats
            // with a zero wait until the moment has come.
            if (!toPay.empty())
                waitMs = int(std::max<int64_t>(0, (payAt - monotonicNs()) / 1000000));
            std::optional<ProbeEvent> event = run.next(waitMs);
            // Tested after each wait, whether or not an event came, so that the payment does not
            // depend on the storefront reporting something.
            if (!toPay.empty() && monotonicNs() >= payAt) {
                if (!pay(toPay))
                    note("paying order " + toPay + " failed");
                // Read once pay() has returned, so the time of the payment request itself is not
                // part of the latency.
                paidAt = monotonicNs();
                toPay.clear();
            }
            if (!event)
                continue;
            if (event->name == "poll") {
                // Paid at a random moment of the poll period, as a buyer would.
                toPay = event->argument;
                // 0 to 1999 ms after the reported poll covers the 2 s period. A latency therefore
                // includes what is left of the period: paid 500 ms after a poll, the order waits
                // about 1500 ms for the next one.
                payAt = monotonicNs() + int64_t(delayMs(random)) * 1000000;
            } else if (event->name == "orders" && paidAt) {
                // Clearing `paidAt` below ties each latency to one payment: another "orders" event
                // before the next payment is ignored.
                latencies.push_back(ms(event->atNs - paidAt));
                paidAt = 0;
            } else if (event->name == "done" || event->name == "error") {
                break;
            }
        }
        run.finish(5000);

        body << "### Payment noticed (" << latencies.size() << " purchases)\n\n"
             << "Payment confirmed on " << shopName()
             << " → order-history window shown, paid at a random moment of the 2 s poll "
                "period.\n\n"
             << "| median | 90th percentile | max | min | target |\n|---:|---:|---:|---:|---|\n"
             << "| " << number(median(latencies), 0) << " ms | "
             << number(percentile(latencies, 0.9), 0) << " ms | " << number(maximum(latencies), 0)
             << " ms | " << number(minimum(latencies), 0) << " ms | ≤ 2100 ms in every run |\n\n";
        // The loop can also end by the deadline or an "error" event. The table then covers the
        // purchases that were completed, and this note makes the bench exit with 1.
        if (int(latencies.size()) < options.purchases)
            note("only " + std::to_string(latencies.size()) + " of "
                + std::to_string(options.purchases) + " purchases completed");
    }

    static std::string shopName() { return "the sandbox (shop-sandbox on loopback)"; }

    // Records a problem without stopping the bench: it raises the count that decides the exit
    // code, warns on stderr at once and leaves a remark in the report at the point reached so far.
    void note(const std::string &text)
    {
        ++failures;
        std::cerr << "warning: " << text << std::endl;
        body << "> **Note:** " << text << "\n\n";
    }

    // A reference, so the Options object has to outlive the Bench; main() keeps it in a local
    // variable.
    const Options &options;
    const std::vector<Program> programs;
    Home home;
    SandboxProcess sandbox;
    int editions = 0;
    std::ostringstream body;
    int failures = 0;
};

// Reads the arguments as pairs of name and value. Returns false for an unknown name, a name
// without a value, or when one of the four paths is missing; main() then prints the usage text.
bool parse(int argc, char *argv[], Options &options)
{
    std::ostringstream command;
    for (int i = 0; i < argc; ++i)
        command << (i ? " " : "") << argv[i];
    // The default is the command line as received, joined with spaces and without quoting. A
    // --command option replaces it, for instance when a script started the runner.
    options.command = command.str();

    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (name == "--tavimo")
            options.tavimo = value;
        else if (name == "--bare")
            options.bare = value;
        else if (name == "--floor")
            options.floor = value;
        else if (name == "--probe")
            options.probe = value;
        else if (name == "--command")
            options.command = value;
        else if (name == "--runs")
            options.runs = std::max(1, std::atoi(value.c_str()));
        else if (name == "--cpu-seconds")
            options.cpuSeconds = std::max(1, std::atoi(value.c_str()));
        else if (name == "--purchases")
            options.purchases = std::max(1, std::atoi(value.c_str()));
        else if (name == "--only") {
            // Splits at the commas without trimming blanks. Repeated --only options add up, and a
            // name that matches no section has no effect beyond making the set non-empty.
            std::istringstream list(value);
            for (std::string part; std::getline(list, part, ',');)
                options.only.insert(part);
        } else if (name == "--out")
            options.out = value;
        else
            return false;
    }
    return !options.tavimo.empty() && !options.bare.empty() && !options.floor.empty()
        && !options.probe.empty();
}

} // namespace

int main(int argc, char *argv[])
{
    // For the sandbox's process and its client.
    QCoreApplication application(argc, argv);
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: benchrun --tavimo P --bare P --floor P --probe P\n"
                     "       [--runs N] [--cpu-seconds S] [--purchases K]\n"
                     "       [--only startup,scaled,cpu,payment] [--out FILE] [--command TEXT]\n";
        return 2;
    }
    // The temporary Bench is destroyed at the end of this statement, while `options` and
    // `application` still exist. Exit codes: 0 for a complete run, 1 for a failure, 2 for wrong
    // usage.
    return Bench(options).run();
}
