# peer.pl - the machine benchmark's rows in Perl; prints "row seconds" lines.
use strict;
use warnings;
use Time::HiRes qw(clock_gettime CLOCK_PROCESS_CPUTIME_ID);
use POSIX ();

sub fib { my $n = shift; return $n < 2 ? $n : fib($n - 1) + fib($n - 2); }

sub row_fib { return fib(27); }

sub row_loop {
    my $s = 0;
    for my $i (1 .. 10000000) { $s = $s + $i; }
    return $s;
}

sub row_loop2 {
    my $s = 0;
    for my $i (1 .. 10000000) { $s = $s + $i * 2; }
    return $s;
}

sub row_table {
    my @t;
    for my $i (0 .. 999999) { push @t, $i; }
    my $s = 0;
    for my $i (0 .. 999999) { $s = $s + $t[$i]; }
    return $s;
}

sub row_string {
    my (@stack, @lens);
    for my $i (1 .. 100000) {
        push @stack, "x";
        push @lens, 1;
        while (@stack > 1 && $lens[-2] <= $lens[-1]) {
            my $top = pop @stack;
            my $n = pop @lens;
            $stack[-1] = $stack[-1] . $top;
            $lens[-1] += $n;
        }
    }
    my $s = "";
    while (@stack) { $s = (pop @stack) . $s; }
    return length $s;
}

# Perl's abs is an operator, not a call: POSIX::fabs is a call into native code,
# as the other rows' abs is.
sub row_native {
    my $s = 0;
    for my $i (0 .. 999999) { $s = $s + POSIX::fabs($i); }
    return $s;
}

# The cmd row (a command without its number form in the applet) is the same call of
# POSIX::fabs: Perl has no other road into native code.
for my $row (["fib", \&row_fib], ["loop", \&row_loop], ["loop2", \&row_loop2], ["table", \&row_table],
             ["string", \&row_string], ["native", \&row_native], ["cmd", \&row_native]) {
    # Processor time, as every side of the bench takes it (lua's os.clock is no other).
    my $t0 = clock_gettime(CLOCK_PROCESS_CPUTIME_ID);
    $row->[1]->();
    printf "%s %.6f\n", $row->[0], clock_gettime(CLOCK_PROCESS_CPUTIME_ID) - $t0;
}
