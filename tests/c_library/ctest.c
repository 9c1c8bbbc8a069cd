/* A C library that end-to-end programs call, built by the C compiler: what
   it receives and gives back shows how the machine follows the C
   convention. */
#include <asm/prctl.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

/* Results wider than their declared type: the caller keeps what the type
   holds. */
int ct_give_1ff(void) { return 0x1FF; }
int ct_give_12345678(void) { return 0x12345678; }
int ct_give_100(void) { return 0x100; }

float ct_scale(float x, float y) { return x * y; }

/* Eight floats and six integers fill the registers; the rest arrive on the
   stack, in order. */
void ct_mixed(char* out, int a, double b, long c, float d, long e, long f, long g, long h, double i, double j,
              double k, double l, double m, double n, double o, int p, double q, float r) {
  snprintf(out, 256, "%d %g %ld %g %ld %ld %ld %ld %g %g %g %g %g %g %g %d %g %g", a, b, c, (double)d, e, f, g, h,
           i, j, k, l, m, n, o, p, q, (double)r);
}

struct s1 { uint8_t a; };
struct s8 { int32_t a; float b; };
struct s12 { float x, y, z; };
struct s16 { int64_t a; double b; };
struct s16b { double a; int64_t b; };
struct s24 { int64_t a, b, c; };
struct pair { int64_t a, b; };

struct s1 ct_s1(struct s1 v) { v.a += 1; return v; }
struct s8 ct_s8(struct s8 v) { v.a += 1; v.b *= 2; return v; }
struct s12 ct_s12(struct s12 v) { struct s12 w = {v.z, v.x, v.y}; return w; }
struct s16 ct_s16(struct s16 v) { v.a *= 3; v.b /= 4; return v; }
struct s16b ct_s16b(struct s16b v) { struct s16b w = {(double)v.b, (int64_t)v.a}; return w; }
struct s24 ct_s24(struct s24 v) { v.a += 1; v.b += 2; v.c += 3; return v; }

/* Six integers taken, the record and the last argument go on the stack. */
int64_t ct_late(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, int64_t f, struct s16 v, int64_t g) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * f + 1000000 * (v.a + (int64_t)v.b) + 100000000 * g;
}
/* Five integers taken: the two-integer record no longer fits and goes on the
   stack, while the last argument still takes the sixth register. */
int64_t ct_split(int64_t a, int64_t b, int64_t c, int64_t d, int64_t e, struct pair v, int64_t g) {
  return a + 10 * b + 100 * c + 1000 * d + 10000 * e + 100000 * v.a + 1000000 * v.b + 10000000 * g;
}

/* Arguments of every width, each as C's type holds it. */
void ct_widths(char* out, int8_t a, uint8_t b, int16_t c, uint16_t d, int32_t e, uint32_t f, int64_t g, uint64_t h,
               _Bool t, float x, double y) {
  snprintf(out, 256, "%d %u %d %u %d %u %lld %llu %d %g %g", a, b, c, d, e, f, (long long)g, (unsigned long long)h,
           (int)t, (double)x, y);
}

/* Results wider than the types the program declares for them. */
int64_t ct_wide_i16(void) { return 0x1234567880008081; }
int64_t ct_wide_u8(void) { return 0x1234567880008081; }
int64_t ct_wide_i32(void) { return 0x1234567880008081; }
int64_t ct_wide_u32(void) { return 0x1234567880008081; }

/* Twelve bytes of two integers: the second eightbyte holds 4 of them. */
struct s12i { int64_t a; int32_t b; };
struct s12i ct_s12i(struct s12i v) { struct s12i w = {v.a * 2 + v.b, -v.b}; return w; }

/* Memory the program owns, written and read through pointers. */
void ct_fill(int32_t* p, int32_t n) { for (int32_t i = 0; i < n; i++) p[i] = i * i; }
int64_t ct_sum(const int64_t* p, int64_t n) {
  int64_t s = 0;
  for (int64_t i = 0; i < n; i++) s += p[i];
  return s;
}

/* A callback of narrow integers, a float and a twelve-byte record, whose
   narrow result C reads at its width. */
int64_t ct_call_narrow(uint8_t (*f)(int8_t, uint16_t, float, struct s12i)) {
  struct s12i v = {10, -4};
  return f(-3, 65535, 2.5f, v) + 1000;
}

/* C's error number, as each thread of the program sees it. */
void ct_set_errno(int v) { errno = v; }
int ct_get_errno(void) { return errno; }

/* Callbacks. */
int ct_call(int (*f)(int), int x) { return f(x) + 1; }
int ct_call_twice(int (*f)(int), int x) { return f(x) * 100 + f(x + 1); }
double ct_call_mixed(double (*f)(int, double, int64_t, float, int64_t, int64_t, int64_t, int64_t, double, double,
                                 double, double, double, double, double, double, float)) {
  return f(1, 2.5, 3, 4.5f, 5, 6, 7, 8, 9.5, 10.5, 11.5, 12.5, 13.5, 14.5, 15.5, 16.5, 17.5f);
}
int64_t ct_call_s16(struct s16 (*f)(int64_t), int64_t x) {
  struct s16 v = f(x);
  return v.a + (int64_t)(v.b * 10);
}
int64_t ct_call_s24(struct s24 (*f)(int64_t), int64_t x) {
  struct s24 v = f(x);
  return v.a * 100 + v.b * 10 + v.c;
}
int64_t ct_call_s8(struct s8 (*f)(struct s8), int32_t a, float b) {
  struct s8 v = {a, b};
  v = f(v);
  return v.a * 1000 + (int64_t)v.b;
}

static void* on_thread(void* arg) {
  int (*f)(int) = (int (*)(int))arg;
  f(1);
  return NULL;
}
/* Calls back from a thread that the program did not start. */
int ct_call_on_thread(int (*f)(int)) {
  pthread_t t;
  if (pthread_create(&t, NULL, on_thread, (void*)f) != 0) return -1;
  pthread_join(t, NULL);
  return 0;
}

static void* on_bare_thread(void* arg) {
  int (*f)(int) = (int (*)(int))arg;
  syscall(SYS_arch_prctl, ARCH_SET_GS, 0UL);
  f(1);
  return NULL;
}
/* Calls back from a thread that the program did not start and whose GS
   base is 0, as it is on threads made before the program starts. */
int ct_call_on_bare_thread(int (*f)(int)) {
  pthread_t t;
  if (pthread_create(&t, NULL, on_bare_thread, (void*)f) != 0) return -1;
  pthread_join(t, NULL);
  return 0;
}

static int (*later)(int);
static int later_ms;
static int arm_later(void) {
  struct itimerval t = {{0, 0}, {later_ms / 1000, (later_ms % 1000) * 1000}};
  return setitimer(ITIMER_REAL, &t, NULL);
}
static void on_alarm(int signal) {
  (void)signal;
  later(1);
  /* The call was taken: the timer ran out before the program left C (a
     loaded machine can keep it there that long), so it is tried again. */
  arm_later();
}
/* Calls the program back from a signal handler once the timer runs out,
   when the program is no longer calling C. */
int ct_call_later(int (*f)(int), int milliseconds) {
  later = f;
  later_ms = milliseconds;
  struct sigaction a;
  memset(&a, 0, sizeof a);
  a.sa_handler = on_alarm;
  if (sigaction(SIGALRM, &a, NULL) != 0) return -1;
  return arm_later();
}
