#!/usr/bin/env perl
# Packs an image into an input of the file-system reader's fuzz target (see FsReaderFuzz.cpp):
# its sectors that are not all 0, joined into runs, and the holes given in the map. Sectors all
# 0xFF (the empty log of a new NTFS) are left out too, as 0: no listing reads them, and the seed
# stays small.
#
#   make_fs_seed.pl IMAGE SEED [SECTOR+COUNT:bad|untried ...]
use strict;
use warnings;

my ($image, $seed, @holes) = @ARGV;
die "usage: make_fs_seed.pl IMAGE SEED [SECTOR+COUNT:bad|untried ...]\n" unless defined $seed;
open(my $in, '<:raw', $image) or die "$image: $!\n";
local $/;
my $bytes = <$in>;
my $sectors = int((length($bytes) + 511) / 512);
die "$image: more than 16384 sectors\n" if $sectors > 16384;
die "at most 7 holes\n" if @holes > 7;
my $out = pack('VC', $sectors, scalar @holes);
for my $h (@holes) {
    my ($at, $count, $state) = $h =~ /^(\d+)\+(\d+):(bad|untried)$/ or die "hole: $h\n";
    $out .= pack('VvC', $at, $count, $state eq 'bad' ? 1 : 0);
}
my $zero = "\0" x 512;
my $ones = "\xFF" x 512;
sub blank { my $s = substr($bytes, $_[0] * 512, 512); return $s eq $zero || $s eq $ones || $s eq ''; }
my $i = 0;
while ($i < $sectors) {
    if (blank($i)) {
        ++$i;
        next;
    }
    my $start = $i;
    ++$i while $i < $sectors && $i - $start < 127 && !blank($i);
    my $run = substr($bytes, $start * 512, ($i - $start) * 512);
    $out .= pack('Vv', $start * 512, length($run)) . $run;
}
open(my $f, '>:raw', $seed) or die "$seed: $!\n";
print $f $out;
close($f) or die;
