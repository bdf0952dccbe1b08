! Fortran interface to the libatmora writer: `use atmora` and link with
! -latmora. Every entry point is an INTEGER function returning 1 on success
! and 0 on failure; its messages go to standard output.
!
! Texts are passed as blank-padded CHARACTER variables: the file name is cut
! at its first blank (at most 99 characters), each variable name is one cell
! of a CHARACTER*10 array (at most 9 characters kept), and a unit text keeps
! up to 19 characters, trailing blanks included. Time steps and variables
! count from 1. proj_args must hold qgd_maxprojargs values and vert_args
! qgd_maxvertargs values; an argument of qgd_missing or more counts as unset.
module atmora
    use, intrinsic :: iso_c_binding, only: c_int, c_float, c_char
    implicit none
    private

    integer, parameter, public :: qgd_maxvars = 30
    integer, parameter, public :: qgd_maxtimes = 400
    integer, parameter, public :: qgd_maxrows = 200
    integer, parameter, public :: qgd_maxcolumns = 200
    integer, parameter, public :: qgd_maxlevels = 100
    integer, parameter, public :: qgd_maxvertargs = 101
    integer, parameter, public :: qgd_maxprojargs = 100
    real(c_float), parameter, public :: qgd_missing = 1.0e30_c_float

    public :: qgdcreate, qgdcreatesimple, qgdsetlowlev, qgdsetunits
    public :: qgdwrite, qgdquarvofile, qgdclose

    interface
        ! Checks every argument, then creates the file and makes it current.
        integer(c_int) function qgdcreate(filename, numtimes, numvars, nr, nc, nl, varname, &
                                          times, dates, compressmode, projection, proj_args, &
                                          vertical, vert_args) bind(C, name='qgdcreate')
            import :: c_int, c_float, c_char
            character(kind=c_char), intent(in) :: filename(*)
            integer(c_int), intent(in) :: numtimes, numvars, nr, nc
            integer(c_int), intent(in) :: nl(*)
            character(kind=c_char), intent(in) :: varname(*)
            integer(c_int), intent(in) :: times(*), dates(*)
            integer(c_int), intent(in) :: compressmode, projection
            real(c_float), intent(in) :: proj_args(*)
            integer(c_int), intent(in) :: vertical
            real(c_float), intent(in) :: vert_args(*)
        end function qgdcreate

        ! qgdcreate with nl levels for every variable, 1-byte codes, a
        ! cylindrical equidistant map and equally spaced levels in km.
        integer(c_int) function qgdcreatesimple(filename, numtimes, numvars, nr, nc, nl, &
                                                varname, times, dates, northlat, latinc, &
                                                westlon, loninc, bottomhgt, hgtinc) &
            bind(C, name='qgdcreatesimple')
            import :: c_int, c_float, c_char
            character(kind=c_char), intent(in) :: filename(*)
            integer(c_int), intent(in) :: numtimes, numvars, nr, nc, nl
            character(kind=c_char), intent(in) :: varname(*)
            integer(c_int), intent(in) :: times(*), dates(*)
            real(c_float), intent(in) :: northlat, latinc, westlon, loninc
            real(c_float), intent(in) :: bottomhgt, hgtinc
        end function qgdcreatesimple

        ! Lowest vertical level of each variable of the current file.
        integer(c_int) function qgdsetlowlev(lowlev) bind(C, name='qgdsetlowlev')
            import :: c_int
            integer(c_int), intent(in) :: lowlev(*)
        end function qgdsetlowlev

        ! Unit text of variable var of the current file.
        integer(c_int) function qgdsetunits(var, units) bind(C, name='qgdsetunits')
            import :: c_int, c_char
            integer(c_int), intent(in) :: var
            character(kind=c_char), intent(in) :: units(*)
        end function qgdsetunits

        ! Compresses and stores the grid of step time and variable var.
        integer(c_int) function qgdwrite(time, var, data) bind(C, name='qgdwrite')
            import :: c_int, c_float
            integer(c_int), intent(in) :: time, var
            real(c_float), intent(in) :: data(*)
        end function qgdwrite

        ! Quarvo file and grid numbers of one grid (kept in memory only).
        integer(c_int) function qgdquarvofile(time, var, filenum, gridnum) &
            bind(C, name='qgdquarvofile')
            import :: c_int
            integer(c_int), intent(in) :: time, var, filenum, gridnum
        end function qgdquarvofile

        ! Finishes the current file: rewrites its header and closes it.
        integer(c_int) function qgdclose() bind(C, name='qgdclose')
            import :: c_int
        end function qgdclose
    end interface
end module atmora
