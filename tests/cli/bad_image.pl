#!/usr/bin/env perl
# Makes one image of a file system that a reader must not trust, from a real one made by the
# file system's own tools and then damaged on purpose:
#
#   bad_image.pl KIND IMAGE
#
# KIND is one of those listed in %kinds below. IMAGE (which must not exist) gets the image; its
# map is the caller's to write. Every image holds, before it is damaged, the same small tree:
#
#   /DOCS/NOTES.TXT   3,000 bytes
#   /DOCS/SUB/DEEP.BIN   20,000 bytes
#   /TOP.TXT   700 bytes
#
# (NTFS: /TOP.TXT alone, since its tools copy files but make no folders without mounting.)
# Names are upper case so that FAT keeps them in short entries alone, which the FAT crafts find.
use strict;
use warnings;
no warnings qw(portable);
use File::Temp qw(tempdir);

my ($kind, $image) = @ARGV;

sub run {
    my @cmd = @_;
    system(@cmd) == 0 or die "@cmd: failed\n";
}

sub quiet {
    my @cmd = @_;
    my $pid = fork() // die "fork: $!\n";
    if ($pid == 0) {
        open(STDOUT, '>', '/dev/null');
        open(STDERR, '>', '/dev/null');
        exec(@cmd) or exit 127;
    }
    waitpid($pid, 0);
    $? == 0 or die "@cmd: failed\n";
}

sub tree {
    my ($dir) = @_;
    mkdir "$dir/DOCS" or die;
    mkdir "$dir/DOCS/SUB" or die;
    write_file("$dir/DOCS/NOTES.TXT", filler(1, 3000));
    write_file("$dir/DOCS/SUB/DEEP.BIN", filler(2, 20000));
    write_file("$dir/TOP.TXT", filler(3, 700));
}

# Bytes that tell their file and place apart, none of them 0.
sub filler {
    my ($n, $size) = @_;
    my $s = '';
    $s .= sprintf('f%d@%08d;', $n, length($s)) while length($s) < $size;
    return substr($s, 0, $size);
}

sub write_file {
    my ($path, $bytes) = @_;
    open(my $f, '>:raw', $path) or die "$path: $!\n";
    print $f $bytes;
    close($f) or die;
}

sub peek {
    my ($pos, $len) = @_;
    open(my $f, '<:raw', $image) or die "$image: $!\n";
    sysseek($f, $pos, 0) or die;
    my $got = sysread($f, my $buf, $len);
    die "short read at $pos\n" unless defined $got && $got == $len;
    return $buf;
}

sub poke {
    my ($pos, $bytes) = @_;
    open(my $f, '+<:raw', $image) or die "$image: $!\n";
    sysseek($f, $pos, 0) or die;
    syswrite($f, $bytes) == length($bytes) or die;
    close($f) or die;
}

sub u8 { return unpack('C', peek($_[0], 1)); }
sub u16 { return unpack('v', peek($_[0], 2)); }
sub u32 { return unpack('V', peek($_[0], 4)); }

# --- ext4 -------------------------------------------------------------------------------------

sub ext4 {
    my $dir = tempdir(CLEANUP => 1);
    tree($dir);
    quiet('mke2fs', '-q', '-F', '-t', 'ext4', '-b', '1024', '-N', '64', '-d', $dir, $image, '4M');
}

sub debugfs {
    my ($request) = @_;
    quiet('debugfs', '-w', '-R', $request, $image);
}

# The superblock lies 1024 bytes in; its fields at their offsets.
sub ext4_super {
    my ($offset, $packed) = @_;
    poke(1024 + $offset, $packed);
}

# --- FAT --------------------------------------------------------------------------------------

sub fat {
    my $dir = tempdir(CLEANUP => 1);
    tree($dir);
    quiet('mkfs.vfat', '-F', '16', '-s', '1', '-C', $image, '8192');
    local $ENV{MTOOLS_SKIP_CHECK} = 1;
    quiet('mmd', '-i', $image, '::/DOCS', '::/DOCS/SUB');
    quiet('mcopy', '-i', $image, "$dir/TOP.TXT", '::/TOP.TXT');
    quiet('mcopy', '-i', $image, "$dir/DOCS/NOTES.TXT", '::/DOCS/NOTES.TXT');
    quiet('mcopy', '-i', $image, "$dir/DOCS/SUB/DEEP.BIN", '::/DOCS/SUB/DEEP.BIN');
}

sub fat_layout {
    my %l;
    $l{bps} = u16(11);
    $l{spc} = u8(13);
    $l{reserved} = u16(14);
    $l{fats} = u8(16);
    $l{rootEntries} = u16(17);
    $l{fatSize} = u16(22);
    $l{fat} = $l{reserved} * $l{bps};
    $l{root} = ($l{reserved} + $l{fats} * $l{fatSize}) * $l{bps};
    $l{data} = $l{root} + $l{rootEntries} * 32;
    return \%l;
}

sub fat_cluster_pos {
    my ($l, $cluster) = @_;
    return $l->{data} + ($cluster - 2) * $l->{spc} * $l->{bps};
}

# Returns the offset of the short entry named NAME (8.3, as "NOTES   TXT") in the folder that
# starts at pos and holds count entries.
sub fat_entry {
    my ($pos, $count, $name) = @_;
    for my $i (0 .. $count - 1) {
        my $at = $pos + 32 * $i;
        return $at if peek($at, 11) eq $name;
    }
    die "no entry $name\n";
}

sub fat_docs {
    my ($l) = @_;
    my $docs = fat_entry($l->{root}, $l->{rootEntries}, 'DOCS       ');
    return ($docs, u16($docs + 26));
}

sub fat_in_docs {
    my ($l, $name) = @_;
    my (undef, $cluster) = fat_docs($l);
    return fat_entry(fat_cluster_pos($l, $cluster), $l->{spc} * $l->{bps} / 32, $name);
}

sub fat_set_next {
    my ($l, $cluster, $next) = @_;
    for my $f (0 .. $l->{fats} - 1) {
        poke($l->{fat} + $f * $l->{fatSize} * $l->{bps} + 2 * $cluster, pack('v', $next));
    }
}

# --- ISO 9660 ---------------------------------------------------------------------------------

sub iso {
    my $dir = tempdir(CLEANUP => 1);
    tree($dir);
    quiet('genisoimage', '-quiet', '-o', $image, $dir);
}

sub both32 { return pack('V', $_[0]) . pack('N', $_[0]); }

# Returns the offset of the record named NAME in the directory whose extent starts at sector
# `extent` and holds `len` bytes.
sub iso_record {
    my ($extent, $len, $name) = @_;
    my $pos = $extent * 2048;
    my $end = $pos + $len;
    while ($pos < $end) {
        my $rlen = u8($pos);
        if ($rlen == 0) {  # records never cross a sector: the rest of this one is empty
            $pos = (int($pos / 2048) + 1) * 2048;
            next;
        }
        my $nlen = u8($pos + 32);
        my $rname = peek($pos + 33, $nlen);
        $rname =~ s/;1$//;
        return $pos if $rname eq $name;
        $pos += $rlen;
    }
    die "no record $name\n";
}

sub iso_root { return (16 * 2048 + 156, u32(16 * 2048 + 156 + 2), u32(16 * 2048 + 156 + 10)); }

sub iso_docs {
    my (undef, $extent, $len) = iso_root();
    my $docs = iso_record($extent, $len, 'DOCS');
    return ($docs, u32($docs + 2), u32($docs + 10));
}

# --- NTFS -------------------------------------------------------------------------------------

sub ntfs {
    my $dir = tempdir(CLEANUP => 1);
    tree($dir);
    run('truncate', '-s', '8M', $image);
    quiet('mkntfs', '-q', '-Q', '-F', '-s', '512', '-c', '4096', $image);
    quiet('ntfscp', '-f', $image, "$dir/TOP.TXT", '/TOP.TXT');
}

sub ntfs_mft {
    my $bps = u16(11);
    my $spc = u8(13);
    my $lcn = unpack('Q<', peek(48, 8));
    return $lcn * $bps * $spc;
}

# Returns the offset of the first attribute of type `type` in the MFT record at pos.
sub ntfs_attribute {
    my ($record, $type) = @_;
    my $at = $record + u16($record + 20);
    while (1) {
        my $t = u32($at);
        die "no attribute $type\n" if $t == 0xFFFFFFFF;
        return $at if $t == $type;
        $at += u32($at + 4);
    }
}

# Returns the offset of the MFT record whose file name is NAME (UTF-16 in a $FILE_NAME).
sub ntfs_record_named {
    my ($name) = @_;
    my $mft = ntfs_mft();
    my $utf16 = join('', map { pack('v', ord($_)) } split(//, $name));
    for my $i (16 .. 64) {
        my $rec = $mft + 1024 * $i;
        next unless peek($rec, 4) eq 'FILE';
        return $rec if index(peek($rec, 1024), $utf16) >= 0;
    }
    die "no record $name\n";
}

# --- the kinds --------------------------------------------------------------------------------

my %kinds = (
    # Bytes that hold no file system at all.
    'random' => sub {
        srand(7);
        write_file($image, join('', map { chr(1 + int(rand(255))) } 1 .. 1 << 20));
    },
    'zeros' => sub { run('truncate', '-s', '1M', $image); },

    # A whole file system cut short: the image ends where the file system goes on.
    'ext4-truncated' => sub { ext4(); truncate($image, 40 * 1024) or die; },
    'fat-truncated' => sub { fat(); truncate($image, 40 * 1024) or die; },
    'iso-truncated' => sub { iso(); truncate($image, 17 * 2048) or die; },
    'ntfs-truncated' => sub { ntfs(); truncate($image, 64 * 1024) or die; },

    # Superblocks and boot sectors that keep their signatures but not their sense.
    'ext4-block-size' => sub { ext4(); ext4_super(24, pack('V', 40)); },        # 1024 << 40
    'ext4-no-groups' => sub { ext4(); ext4_super(32, pack('V', 0)); },          # blocks per group
    'ext4-no-inodes' => sub { ext4(); ext4_super(40, pack('V', 0)); },          # inodes per group
    'ext4-inode-size' => sub { ext4(); ext4_super(88, pack('v', 3)); },
    'ext4-huge-count' => sub { ext4(); ext4_super(4, pack('V', 0xFFFFFFFF)); }, # blocks
    'fat-cluster-size' => sub { fat(); poke(13, pack('C', 0)); },
    'fat-sector-size' => sub { fat(); poke(11, pack('v', 0)); },
    'fat-no-fats' => sub { fat(); poke(16, pack('C', 0)); },
    'fat-reserved' => sub { fat(); poke(14, pack('v', 0xFFFF)); },
    'fat-fat-size' => sub { fat(); poke(22, pack('v', 0)); },
    'iso-block-size' => sub { iso(); poke(16 * 2048 + 128, pack('v', 0) . pack('n', 0)); },
    'iso-root-length' => sub { iso(); poke(16 * 2048 + 156 + 10, both32(0xFFFFF800)); },
    'ntfs-sector-size' => sub { ntfs(); poke(11, pack('v', 0)); },
    'ntfs-cluster-size' => sub { ntfs(); poke(13, pack('C', 0)); },
    'ntfs-mft-far' => sub { ntfs(); poke(48, pack('Q<', 0x7FFFFFFFFFFF)); },
    'ntfs-record-size' => sub { ntfs(); poke(64, pack('C', 0x80)); },           # 2^128 bytes

    # A folder that holds an ancestor of its own: /DOCS/SUB/UP is /DOCS again.
    'ext4-loop' => sub { ext4(); debugfs('ln DOCS DOCS/SUB/UP'); },
    # FAT and ISO 9660: /DOCS/SUB starts where /DOCS (FAT) or the root (ISO) starts.
    'fat-loop' => sub {
        fat();
        my $l = fat_layout();
        my (undef, $docs) = fat_docs($l);
        poke(fat_in_docs($l, 'SUB        ') + 26, pack('v', $docs));
    },
    'iso-loop' => sub {
        iso();
        my (undef, $root, $rootLen) = iso_root();
        my (undef, $docs, $docsLen) = iso_docs();
        my $sub = iso_record($docs, $docsLen, 'SUB');
        poke($sub + 2, both32($root));
        poke($sub + 10, both32($rootLen));
    },

    # Sizes and counts past any image.
    'ext4-file-size' => sub { ext4(); debugfs('sif DOCS/NOTES.TXT size 0x7FFFFFFFFFFFFFFF'); },
    # The extent header of TOP.TXT: 65,535 entries in the 4 its inode holds, and a depth of
    # 65,535; then an extent that starts 2^47 blocks in.
    'ext4-extent-count' => sub { ext4(); debugfs('sif TOP.TXT block[0] 0xFFFFF30A'); },
    'ext4-extent-depth' => sub { ext4(); debugfs('sif TOP.TXT block[1] 0xFFFF0004'); },
    'ext4-extent-far' => sub { ext4(); debugfs('sif TOP.TXT block[4] 0xFFFF0001'); },
    'fat-file-size' => sub {
        fat();
        poke(fat_in_docs(fat_layout(), 'NOTES   TXT') + 28, pack('V', 0xFFFFFFFF));
    },
    # A file's cluster chain that leads back to its own start.
    'fat-chain-loop' => sub {
        fat();
        my $l = fat_layout();
        my $deep = fat_in_docs($l, 'NOTES   TXT');
        my $first = u16($deep + 26);
        my $second = u16($l->{fat} + 2 * $first);
        die "NOTES.TXT is one cluster long\n" if $second >= 0xFFF8;
        fat_set_next($l, $second, $first);
    },
    'iso-file-size' => sub {
        iso();
        my (undef, $docs, $docsLen) = iso_docs();
        poke(iso_record($docs, $docsLen, 'NOTES.TXT') + 10, both32(0xFFFFFFFF));
    },
    'iso-file-far' => sub {
        iso();
        my (undef, $docs, $docsLen) = iso_docs();
        poke(iso_record($docs, $docsLen, 'NOTES.TXT') + 2, both32(0xFFFFFFF0));
    },
    # An MFT record whose attribute says it is 0 bytes long (a walk that trusts it never moves
    # on), and one that says it is longer than the record.
    'ntfs-attribute-zero' => sub {
        ntfs();
        poke(ntfs_attribute(ntfs_record_named('TOP.TXT'), 0x30) + 4, pack('V', 0));
    },
    'ntfs-attribute-long' => sub {
        ntfs();
        poke(ntfs_attribute(ntfs_record_named('TOP.TXT'), 0x30) + 4, pack('V', 0xFFFFFFF0));
    },
    'ntfs-data-size' => sub {
        ntfs();
        my $data = ntfs_attribute(ntfs_record_named('TOP.TXT'), 0x80);
        # Resident: its value's length; non-resident: its real size.
        if (u8($data + 8) == 0) {
            poke($data + 16, pack('V', 0xFFFFFFF0));
        } else {
            poke($data + 48, pack('Q<', 0x7FFFFFFFFFFFFFFF));
        }
    },
);

# The whole images the crafts start from, for the tests that damage the map instead.
$kinds{$_} = \&{$_} for qw(ext4 fat iso ntfs);

unless (defined $image && $kinds{$kind}) {
    print STDERR "usage: bad_image.pl KIND IMAGE\nkinds: ", join(' ', sort keys %kinds), "\n";
    exit 2;
}
die "$image exists\n" if -e $image;
$kinds{$kind}->();
