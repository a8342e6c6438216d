// Runs the benchmark's cases and summarises their timings.
//
//   bench_measure run PLAN RESULTS [ROUNDS [WARMUP]]
//   bench_measure report RESULTS [NAME=CASE_A/CASE_B ...]
//
// `run` runs every case of PLAN once per round, the cases of a round one
// after another (each round starts one case further on), so a change of
// load on a shared machine falls on all cases alike and a ratio can be
// taken round by round. WARMUP rounds (default 1) run first and are not
// recorded. For every timed run RESULTS gets one line:
//
//   CASE ROUND WALL_US USER_US SYS_US MAXRSS_KIB SERVICE_US EXIT
//
// WALL_US is fork to reaped child; USER_US, SYS_US and MAXRSS_KIB come from
// the child's own rusage (the tool itself, not a wrapper); SERVICE_US is
// the CPU time the case's pcscd spent meanwhile (clock-tick resolution);
// EXIT is 0 for a run that ended with the case's expected exit code, else
// the exit code it had.
//
// PLAN, one directive per line ("#" lines and blank lines skipped):
//
//   case NAME              starts a case
//   env KEY=VALUE          set in the child
//   prepare SHELL-COMMAND  run by /bin/sh before each run of the case, untimed
//   stdout PATH            the child's standard output (default /dev/null)
//   service PIDFILE        the pcscd whose CPU time is charged to the case
//   expect CODE            the exit code of a good run (default 0)
//   run PROGRAM ARGS...    the command; words split at blanks, no quoting
//
// `report` prints per case the median wall time with its quartiles and
// extremes, the child's CPU time, the service's CPU time and the peak
// resident memory, then each ratio NAME=A/B: the median of the per-round
// ratios of A to B with a 95% interval for it, the ratio of the medians and
// the ratio of the minima (the runs that met the least contention).
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

struct Case {
    std::string name;
    std::vector<std::string> env;
    std::vector<std::string> prepare;
    std::string stdout_path = "/dev/null";
    std::string service_pidfile;
    int expected_exit = 0;
    std::vector<std::string> argv;
};

struct Sample {
    std::string name;
    int round;
    long wall_us;
    long user_us;
    long sys_us;
    long maxrss_kib;
    long service_us;
    int exit_code;
};

std::vector<std::string> split_words(const std::string &text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool read_plan(const char *path, std::vector<Case> *cases)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        fprintf(stderr, "bench_measure: %s: %s\n", path, strerror(errno));
        return false;
    }
    char line[8192];
    int number = 0;
    bool ok = true;
    while (ok && fgets(line, sizeof line, file) != nullptr) {
        ++number;
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        size_t start = text.find_first_not_of(" \t");
        if (start == std::string::npos || text[start] == '#')
            continue;
        text = text.substr(start);
        size_t blank = text.find_first_of(" \t");
        std::string directive = text.substr(0, blank);
        std::string rest =
            blank == std::string::npos ? "" : text.substr(text.find_first_not_of(" \t", blank));
        if (directive == "case") {
            cases->push_back(Case());
            cases->back().name = rest;
            continue;
        }
        if (cases->empty() || rest.empty()) {
            ok = false;
            break;
        }
        Case &current = cases->back();
        if (directive == "env")
            current.env.push_back(rest);
        else if (directive == "prepare")
            current.prepare.push_back(rest);
        else if (directive == "stdout")
            current.stdout_path = rest;
        else if (directive == "service")
            current.service_pidfile = rest;
        else if (directive == "expect")
            current.expected_exit = atoi(rest.c_str());
        else if (directive == "run")
            current.argv = split_words(rest);
        else
            ok = false;
    }
    fclose(file);
    if (!ok)
        fprintf(stderr, "bench_measure: %s:%d: not understood\n", path, number);
    for (const Case &c : *cases) {
        if (c.name.empty() || c.name.find_first_of(" \t") != std::string::npos ||
            c.argv.empty()) {
            fprintf(stderr, "bench_measure: %s: case '%s' needs a one-word name and a run line\n",
                    path, c.name.c_str());
            ok = false;
        }
    }
    return ok && !cases->empty();
}

long now_us(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000L + t.tv_nsec / 1000;
}

long timeval_us(const struct timeval &t) { return t.tv_sec * 1000000L + t.tv_usec; }

// CPU time of a whole process, its ended threads included, or -1.
long process_cpu_us(const std::string &pidfile)
{
    if (pidfile.empty())
        return -1;
    FILE *file = fopen(pidfile.c_str(), "r");
    if (file == nullptr)
        return -1;
    long pid = 0;
    int got = fscanf(file, "%ld", &pid);
    fclose(file);
    if (got != 1 || pid <= 0)
        return -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    file = fopen(path, "r");
    if (file == nullptr)
        return -1;
    char text[1024];
    size_t length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = '\0';
    // The command name may hold blanks; the fields start after its ")".
    const char *p = strrchr(text, ')');
    if (p == nullptr)
        return -1;
    unsigned long utime = 0, stime = 0;
    // Fields 3 to 15: state, ppid, pgrp, session, tty, tpgid, flags, minflt,
    // cminflt, majflt, cmajflt, utime, stime.
    if (sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return -1;
    long ticks = sysconf(_SC_CLK_TCK);
    return (long)((utime + stime) * (1000000UL / (unsigned long)ticks));
}

int run_shell(const std::string &command)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool run_case(const Case &c, int round, Sample *sample)
{
    for (const std::string &command : c.prepare) {
        if (run_shell(command) != 0) {
            fprintf(stderr, "bench_measure: %s: prepare failed: %s\n", c.name.c_str(),
                    command.c_str());
            return false;
        }
    }
    std::vector<char *> argv;
    for (const std::string &word : c.argv)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);

    long service_before = process_cpu_us(c.service_pidfile);
    long start = now_us();
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        for (const std::string &assignment : c.env) {
            size_t equal = assignment.find('=');
            if (equal != std::string::npos)
                setenv(assignment.substr(0, equal).c_str(), assignment.c_str() + equal + 1, 1);
        }
        int in = open("/dev/null", O_RDONLY);
        int out = open(c.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0)
            _exit(126);
        close(in);
        close(out);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    long end = now_us();
    long service_after = process_cpu_us(c.service_pidfile);

    sample->name = c.name;
    sample->round = round;
    sample->wall_us = end - start;
    sample->user_us = timeval_us(usage.ru_utime);
    sample->sys_us = timeval_us(usage.ru_stime);
    sample->maxrss_kib = usage.ru_maxrss;
    sample->service_us =
        service_before >= 0 && service_after >= 0 ? service_after - service_before : -1;
    sample->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

std::string load_average(void)
{
    char text[128] = "";
    FILE *file = fopen("/proc/loadavg", "r");
    if (file != nullptr) {
        if (fgets(text, sizeof text, file) == nullptr)
            text[0] = '\0';
        fclose(file);
    }
    std::string load(text);
    while (!load.empty() && load.back() == '\n')
        load.pop_back();
    return load;
}

int command_run(int argc, char **argv)
{
    if (argc < 4)
        return 2;
    std::vector<Case> cases;
    if (!read_plan(argv[2], &cases))
        return 2;
    int rounds = argc > 4 ? atoi(argv[4]) : 11;
    int warmup = argc > 5 ? atoi(argv[5]) : 1;
    if (rounds < 1 || warmup < 0)
        return 2;
    FILE *results = fopen(argv[3], "a");
    if (results == nullptr) {
        fprintf(stderr, "bench_measure: %s: %s\n", argv[3], strerror(errno));
        return 2;
    }
    fprintf(results, "# load-before %s\n", load_average().c_str());
    int failures = 0;
    const int count = (int)cases.size();
    for (int round = -warmup; round < rounds; round++) {
        for (int k = 0; k < count; k++) {
            const Case &c = cases[(size_t)(((round + warmup) + k) % count)];
            Sample sample;
            if (!run_case(c, round, &sample))
                return 1;
            if (sample.exit_code != c.expected_exit) {
                fprintf(stderr, "bench_measure: %s: exit code %d\n", c.name.c_str(),
                        sample.exit_code);
                ++failures;
            }
            // The results record whether the run went as it should.
            sample.exit_code = sample.exit_code == c.expected_exit ? 0 : sample.exit_code;
            if (round < 0)
                continue;
            fprintf(results, "%s %d %ld %ld %ld %ld %ld %d\n", sample.name.c_str(), sample.round,
                    sample.wall_us, sample.user_us, sample.sys_us, sample.maxrss_kib,
                    sample.service_us, sample.exit_code);
            fflush(results);
        }
        fprintf(stderr, "bench_measure: round %d of %d done\n", round + 1, rounds);
    }
    fprintf(results, "# load-after %s\n", load_average().c_str());
    fclose(results);
    return failures == 0 ? 0 : 1;
}

// Quantile of sorted values, linear between neighbours.
double quantile(const std::vector<double> &sorted, double q)
{
    if (sorted.empty())
        return 0;
    double position = q * (double)(sorted.size() - 1);
    size_t below = (size_t)position;
    size_t above = std::min(below + 1, sorted.size() - 1);
    double fraction = position - (double)below;
    return sorted[below] + (sorted[above] - sorted[below]) * fraction;
}

double median_of(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return quantile(values, 0.5);
}

int command_report(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    FILE *file = fopen(argv[2], "r");
    if (file == nullptr) {
        fprintf(stderr, "bench_measure: %s: %s\n", argv[2], strerror(errno));
        return 2;
    }
    std::vector<Sample> samples;
    std::vector<std::string> order;
    char line[512];
    while (fgets(line, sizeof line, file) != nullptr) {
        if (line[0] == '#') {
            printf("%s", line);
            continue;
        }
        char name[256];
        Sample s;
        if (sscanf(line, "%255s %d %ld %ld %ld %ld %ld %d", name, &s.round, &s.wall_us, &s.user_us,
                   &s.sys_us, &s.maxrss_kib, &s.service_us, &s.exit_code) != 8)
            continue;
        s.name = name;
        if (std::find(order.begin(), order.end(), s.name) == order.end())
            order.push_back(s.name);
        samples.push_back(s);
    }
    fclose(file);

    printf("\n%-22s %4s %9s %19s %9s %9s %9s %8s %5s\n", "case", "runs", "wall ms",
           "quartiles (min-max)", "process", "of it", "pcscd", "peak RSS", "fail");
    printf("%-22s %4s %9s %19s %9s %9s %9s %8s %5s\n", "", "", "median", "", "CPU ms",
           "user ms", "CPU ms", "KiB", "");
    for (const std::string &name : order) {
        std::vector<double> wall, cpu, user;
        double service_sum = 0;
        int service_count = 0;
        long rss = 0;
        int failures = 0;
        for (const Sample &s : samples) {
            if (s.name != name)
                continue;
            wall.push_back((double)s.wall_us / 1000.0);
            cpu.push_back((double)(s.user_us + s.sys_us) / 1000.0);
            user.push_back((double)s.user_us / 1000.0);
            if (s.service_us >= 0) {
                service_sum += (double)s.service_us / 1000.0;
                ++service_count;
            }
            rss = std::max(rss, s.maxrss_kib);
            if (s.exit_code != 0)
                ++failures;
        }
        std::sort(wall.begin(), wall.end());
        char spread[64];
        snprintf(spread, sizeof spread, "%.0f-%.0f (%.0f-%.0f)", quantile(wall, 0.25),
                 quantile(wall, 0.75), wall.front(), wall.back());
        char service[16] = "-";
        if (service_count > 0)
            snprintf(service, sizeof service, "%.1f", service_sum / service_count);
        printf("%-22s %4zu %9.1f %19s %9.1f %9.1f %9s %8ld %5d\n", name.c_str(), wall.size(),
               quantile(wall, 0.5), spread, median_of(cpu), median_of(user), service, rss,
               failures);
    }
    printf("\n(pcscd CPU ms: mean per run of the service's CPU time, clock-tick resolution)\n");

    if (argc > 3)
        printf("\n%-36s %7s %13s %8s %8s\n", "ratio", "median", "95% interval", "medians",
               "minima");
    for (int i = 3; i < argc; i++) {
        std::string pair_text(argv[i]);
        size_t equal = pair_text.find('=');
        size_t slash = pair_text.find('/', equal == std::string::npos ? 0 : equal);
        if (equal == std::string::npos || slash == std::string::npos) {
            fprintf(stderr, "bench_measure: ratio '%s' is not NAME=A/B\n", argv[i]);
            return 2;
        }
        std::string label = pair_text.substr(0, equal);
        std::string a = pair_text.substr(equal + 1, slash - equal - 1);
        std::string b = pair_text.substr(slash + 1);
        std::vector<double> ratios, wall_a, wall_b;
        for (const Sample &sa : samples) {
            if (sa.name == a)
                wall_a.push_back((double)sa.wall_us);
            if (sa.name == b)
                wall_b.push_back((double)sa.wall_us);
            if (sa.name != a)
                continue;
            for (const Sample &sb : samples) {
                if (sb.name == b && sb.round == sa.round && sb.wall_us > 0)
                    ratios.push_back((double)sa.wall_us / (double)sb.wall_us);
            }
        }
        if (ratios.empty() || wall_b.empty()) {
            printf("%-36s %7s\n", label.c_str(), "(no data)");
            continue;
        }
        std::sort(ratios.begin(), ratios.end());
        // Distribution-free interval of the median: the order statistics
        // n/2 -+ 1.96 sqrt(n)/2 (normal approximation of the binomial).
        double n = (double)ratios.size();
        double half_width = 0.98 * std::sqrt(n);
        long low = std::lround(std::floor(n / 2.0 - half_width));
        long high = std::lround(std::ceil(n / 2.0 + half_width)) - 1;
        low = std::max(0L, low);
        high = std::min((long)ratios.size() - 1, high);
        char interval[32];
        snprintf(interval, sizeof interval, "%.3f-%.3f", ratios[(size_t)low], ratios[(size_t)high]);
        printf("%-36s %7.3f %13s %8.3f %8.3f\n", label.c_str(), quantile(ratios, 0.5), interval,
               median_of(wall_a) / median_of(wall_b),
               *std::min_element(wall_a.begin(), wall_a.end()) /
                   *std::min_element(wall_b.begin(), wall_b.end()));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "run") == 0) {
        int rc = command_run(argc, argv);
        if (rc == 2)
            fprintf(stderr, "usage: bench_measure run PLAN RESULTS [ROUNDS [WARMUP]]\n");
        return rc;
    }
    if (argc >= 2 && strcmp(argv[1], "report") == 0) {
        int rc = command_report(argc, argv);
        if (rc == 2)
            fprintf(stderr, "usage: bench_measure report RESULTS [NAME=CASE_A/CASE_B ...]\n");
        return rc;
    }
    fprintf(stderr, "usage: bench_measure run PLAN RESULTS [ROUNDS [WARMUP]]\n"
                    "       bench_measure report RESULTS [NAME=CASE_A/CASE_B ...]\n");
    return 2;
}
