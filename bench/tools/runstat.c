/* runstat.c - runs one command on a given set of CPUs and reports its wall time, CPU time
 * (user + system, with everything it waited for) and peak resident set, from wait4.
 *
 *   runstat CPULIST OUTFILE COMMAND [ARGS...]
 *
 * CPULIST is comma-separated CPU numbers ("0,1"). OUTFILE receives one line:
 * "WALL_SECONDS CPU_SECONDS MAXRSS_KIB EXIT_CODE".
 *
 * A small process of its own does the fork: a child forked from the Python harness would start
 * with the harness's resident set as its peak, and the kernel keeps that peak across exec. */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: runstat CPULIST OUTFILE COMMAND [ARGS...]\n");
    return 2;
  }
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (char *item = strtok(argv[1], ","); item; item = strtok(NULL, ","))
    CPU_SET(atoi(item), &cpus);
  FILE *out = fopen(argv[2], "w");
  if (!out) {
    perror(argv[2]);
    return 2;
  }
  double start = Now();
  pid_t child = fork();
  if (child == 0) {
    if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(126);
    execvp(argv[3], argv + 3);
    perror(argv[3]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (child < 0 || wait4(child, &status, 0, &usage) < 0) {
    perror("runstat");
    return 2;
  }
  double wall = Now() - start;
  double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
               (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  fprintf(out, "%.6f %.6f %ld %d\n", wall, cpu, usage.ru_maxrss, code);
  return fclose(out) == 0 ? 0 : 2;
}
