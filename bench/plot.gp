# The bench's plot: median time per request against the lines file's size.
# Usage: gnuplot -e "data='plot.dat'; out='results.png'" bench/plot.gp
set terminal pngcairo size 900,560 font ",11"
set output out
set title "Time per request (median of runs taken in turns)"
set xlabel "lines file size (bytes)"
set ylabel "time per request (µs)"
set logscale xy
set format x "10^{%L}"
set format y "10^{%L}"
set xrange [500:1e10]
set grid
set key top left
set datafile missing "NaN"
plot data using 1:2 with linespoints lw 2 pt 7 title "kestavon", \
     data using 1:3 with linespoints lw 2 pt 5 title "musl floor", \
     data using 1:4 with linespoints lw 2 pt 3 title "no-libc floor", \
     data using 1:5 with linespoints lw 2 pt 9 title "glibc floor", \
     data using 1:6 with linespoints lw 2 pt 11 title "shuf -n 1", \
     data using 1:7 with linespoints lw 2 pt 13 title "fortune"
