#!/usr/bin/perl
# The same job as the tool, written plainly, for the benchmark to compare
# against: reference.pl FILE. Reads FILE as lines, finds every procedure
# header, and when there is one writes FILE back as CR LF, the declarations
# each followed by CR LF, CR LF, and the text with every line ending in CR LF.
# Byte classes are spelled out: Perl's own \s and \w admit more bytes.
use strict;
use warnings;

my $path = shift @ARGV;
exit 0 unless defined $path;

open(my $in, '<:raw', $path) or exit 0;
my $bytes = do { local $/; <$in> };
close($in);
$bytes = '' unless defined $bytes;
exit 0 if $bytes eq '';

# A line ends at CR LF, a lone CR, a lone LF, a NUL or the end of the file;
# each comes out as CR LF, and a last line without an ending gains one.
(my $text = $bytes) =~ s/\r\n|[\r\n\0]/\r\n/g;
$text .= "\r\n" unless $bytes =~ /[\r\n\0]\z/;

my $space = '[\t\n\f\r ]';
my $word = '[0-9A-Za-z_]';
my $header = qr/[Pp]rocedure(?:\.[bcwlifqds])?$space+$word+\([^(\/)]*\)/;
my $keyword = qr/^(?:p|P)rocedure?/;

my $block = '';
while ($text =~ /($header)/g) {
  (my $declaration = $1) =~ s/$keyword/Declare/;
  $block .= $declaration . "\r\n";
}
exit 0 if $block eq '';

open(my $out, '>:raw', $path) or exit 0;
print {$out} "\r\n", $block, "\r\n", $text;
close($out);
exit 0;
