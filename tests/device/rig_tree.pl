#!/usr/bin/env perl
# Makes the folder tree of a damaged-device fixture from a seed (see rig_tree in rig.sh):
#
#   rig_tree.pl SEED ROOT
#
# ROOT (which must not exist) gets 30-60 folders nested at random, some left empty, 150-250 files
# of 0 B to 2 MiB, symbolic links (to a file, to a folder, a dangling one, one out of the tree)
# and one FIFO, with varied permission bits and modification times (whole seconds: mke2fs -d
# keeps no more). Every
# 16-byte unit of a file holds the file's number and its own offset, so that no two sectors of the
# tree are alike and a byte in the wrong place, or in the wrong file, shows. No byte is 0.
use strict;
use warnings;
use POSIX qw(mkfifo);

my ($seed, $root) = @ARGV;
die "usage: rig_tree.pl SEED ROOT\n" unless defined $root && $seed =~ /^\d+$/;
srand($seed);
sub pick { return $_[int(rand(@_))]; }

my @names = ('photos', 'DCIM', '2019 summer', 'docs', 'old', 'misc', 'backup', 'scans', 'music',
             'notes', '照片', 'work files', 'raw', 'letters', 'tmp');
mkdir $root or die "$root: $!\n";
my @folders = ('');  # relative paths; '' is the root
my $count = 30 + int(rand(31));
for my $i (1 .. $count - 1) {
    # Deep chains as well as wide folders: a new folder goes below a recent one half the time.
    my $parent = rand() < 0.5 ? $folders[-1 - int(rand(@folders < 4 ? @folders : 4))]
                              : pick(@folders);
    my $name = sprintf('%s %02d', pick(@names), $i);
    my $path = $parent eq '' ? $name : "$parent/$name";
    mkdir "$root/$path" or die "$path: $!\n";
    push @folders, $path;
}

# Folders that stay empty: leaves only, chosen before the files go in.
my %hasChild;
for my $f (@folders) { $hasChild{$1} = 1 if $f =~ m{^(.*)/[^/]+$}; $hasChild{''} = 1 if $f !~ m{/}; }
my @leaves = grep { $_ ne '' && !$hasChild{$_} } @folders;
my %empty = map { $_ => 1 } @leaves[0 .. (@leaves > 3 ? 2 : $#leaves - 1)];
my @holders = grep { !$empty{$_} } @folders;

my @files;
my $files = 150 + int(rand(101));
for my $n (1 .. $files) {
    my $r = rand();
    my $size = $r < 0.04 ? 0
             : $r < 0.25 ? int(rand(4096)) + 1
             : $r < 0.75 ? 4096 + int(rand(256 << 10))
             :             (256 << 10) + int(rand((2 << 20) - (256 << 10)));
    my $dir = pick(@holders);
    my $name = sprintf('%s-%03d.%s', pick('img', 'file', 'IMG', 'scan', 'track'), $n,
                       pick('jpg', 'dat', 'txt', 'bin', 'wav'));
    my $path = $dir eq '' ? $name : "$dir/$name";
    open(my $fh, '>', "$root/$path") or die "$path: $!\n";
    my $buf = '';
    for (my $o = 0; $o < $size; $o += 16) {
        $buf .= sprintf("%04x%011x\n", $n, $o);
        if (length($buf) >= 1 << 20) { print $fh $buf; $buf = ''; }
    }
    print $fh $buf;
    truncate($fh, $size);
    close $fh;
    chmod(pick(0644, 0600, 0755, 0444, 0640, 0400), "$root/$path");
    push @files, $path;
}

my $deep = (sort { ($b =~ tr{/}{}) <=> ($a =~ tr{/}{}) } @holders)[0];
my $at = sub { my $p = shift; $p eq '' ? $root : "$root/$p" };
my $in = sub { my ($dir, $name) = @_; $dir eq '' ? $name : "$dir/$name" };
my $toRoot = '../' x (() = $in->($deep, 'x') =~ m{/}g);  # from the deepest folder up to ROOT
symlink($toRoot . pick(@files), $at->($in->($deep, 'link to file'))) or die "link: $!\n";
symlink(pick(grep { $_ ne '' } @folders), "$root/link to folder") or die "link: $!\n";
symlink('no such file', "$root/dangling link") or die "link: $!\n";
symlink($toRoot . '../../etc/hostname', $at->($in->($deep, 'link out of the tree')))
    or die "link: $!\n";
my $fifo = pick(@holders);
mkfifo($at->($in->($fifo, 'a fifo')), 0640) or die "fifo: $!\n";

# Times last, deepest first, so that making an entry does not move its folder's time again.
my @all;
open(my $find, '-|', 'find', $root, '-mindepth', '1', '-print0') or die "find: $!\n";
{ local $/ = "\0"; while (my $p = <$find>) { chomp $p; push @all, $p; } }
close $find;
for my $p (sort { ($b =~ tr{/}{}) <=> ($a =~ tr{/}{}) } @all, $root) {
    my $t = 1104537600 + int(rand(600000000));  # 2005 to 2024
    system('touch', '-h', '-d', "\@$t", $p) == 0 or die "touch $p\n";
}
for my $d (@folders) { chmod(pick(0755, 0700, 0750, 0775), $at->($d)) if $d ne ''; }
