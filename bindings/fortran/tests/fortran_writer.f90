! Writes a file through the Fortran entry points, as a Fortran program
! would: blank-padded texts, default INTEGER and REAL, numbers from 1.
! The library's messages go to standard output and are compared by the
! driver; this program reports wrong results on standard error.
program fortran_writer
    use, intrinsic :: iso_fortran_env, only: error_unit
    use atmora
    implicit none

    integer, parameter :: nt = 2, nv = 3, nr = 4, nc = 3, maxnl = 3
    character(len=100) :: filename
    character(len=10) :: varname(nv), badnames(nv)
    character(len=20) :: units
    integer :: nl(nv), lowlev(nv), times(nt), dates(nt), badtimes(nt)
    integer :: numtimes, numvars, compressmode, projection, vertical
    integer :: t, v, p, zero, one, four, nrbad
    real :: proj_args(qgd_maxprojargs), vert_args(qgd_maxvertargs), args(qgd_maxvertargs)
    real :: grid(nr * nc * maxnl)
    real :: northlat, latinc, westlon, loninc, bottomhgt, hgtinc
    integer :: failures

    failures = 0
    call get_command_argument(1, filename)
    if (len_trim(filename) == 0 .or. len_trim(filename) > 99) then
        write (error_unit, '(a)') 'usage: fortran_writer FILE (at most 99 characters)'
        error stop 2
    end if

    numtimes = nt
    numvars = nv
    nl = [2, 3, 1]
    lowlev = [1, 0, 2]
    ! An inner blank stays; ten letters keep nine.
    varname = [character(len=10) :: 'TEMP', 'U WIND', 'HUMIDITYXX']
    times = [0, 63000]
    dates = [24100, 24101]
    compressmode = 4
    projection = 1
    proj_args = 0.0
    proj_args(1:4) = [50.0, 120.0, 0.5, 0.25]
    vertical = 3
    vert_args = 0.0
    vert_args(1:maxnl) = [1000.0, 850.0, 700.0]
    zero = 0
    one = 1
    four = 4

    ! Nothing is current yet.
    call expect(qgdquarvofile(one, one, one, one), 0, 'quarvofile before create')
    call expect(qgdwrite(one, one, grid), 0, 'write before create')

    ! Faulty creates: each reports its first fault and makes nothing.
    nrbad = 1
    call expect(qgdcreate(filename, numtimes, numvars, nrbad, nc, nl, varname, times, dates, &
                          compressmode, projection, proj_args, vertical, vert_args), 0, 'nr 1')
    badnames = varname
    badnames(2) = ' '
    call expect(qgdcreate(filename, numtimes, numvars, nr, nc, nl, badnames, times, dates, &
                          compressmode, projection, proj_args, vertical, vert_args), 0, &
                'blank varname')
    badtimes = times
    badtimes(2) = -1
    call expect(qgdcreate(filename, numtimes, numvars, nr, nc, nl, varname, badtimes, dates, &
                          compressmode, projection, proj_args, vertical, vert_args), 0, &
                'times(2)')
    args(1:qgd_maxprojargs) = proj_args
    args(3) = qgd_missing
    call expect(qgdcreate(filename, numtimes, numvars, nr, nc, nl, varname, times, dates, &
                          compressmode, projection, args, vertical, vert_args), 0, 'latinc')
    args = vert_args
    args(maxnl) = qgd_missing
    call expect(qgdcreate(filename, numtimes, numvars, nr, nc, nl, varname, times, dates, &
                          compressmode, projection, proj_args, vertical, args), 0, 'level 3')
    ! More variables than a file holds: refused before the short arrays are read.
    call expect(qgdcreate(filename, numtimes, qgd_maxvars + 1, nr, nc, nl, varname, times, &
                          dates, compressmode, projection, proj_args, vertical, vert_args), 0, &
                'numvars 31')
    northlat = qgd_missing
    latinc = 0.5
    westlon = 120.0
    loninc = 0.25
    bottomhgt = 0.0
    hgtinc = 1.0
    call expect(qgdcreatesimple(filename, numtimes, numvars, nr, nc, maxnl, varname, times, &
                                dates, northlat, latinc, westlon, loninc, bottomhgt, hgtinc), 0, &
                'northlat')

    ! The file itself.
    call expect(qgdcreate(filename, numtimes, numvars, nr, nc, nl, varname, times, dates, &
                          compressmode, projection, proj_args, vertical, vert_args), 1, 'create')
    call expect(qgdsetlowlev(lowlev), 1, 'setlowlev')
    units = 'K'
    call expect(qgdsetunits(1, units), 1, 'units 1')
    units = 'm/s'
    call expect(qgdsetunits(2, units), 1, 'units 2')
    units = 'percent'
    call expect(qgdsetunits(3, units), 1, 'units 3')
    call expect(qgdsetunits(4, units), 0, 'units 4')

    call expect(qgdquarvofile(1, 1, 70000, 12), 1, 'quarvofile')
    call expect(qgdquarvofile(0, 1, 1, 1), 0, 'quarvofile time 0')
    call expect(qgdquarvofile(1, 4, 1, 1), 0, 'quarvofile var 4')

    do t = 1, nt
        do v = 1, nv
            do p = 0, nr * nc * nl(v) - 1
                grid(p + 1) = real(1000 * t + 100 * v) + 0.25 * real(p)
            end do
            ! One missing point, which takes no part in the value range.
            if (t == 2 .and. v == 1) grid(6) = qgd_missing
            call expect(qgdwrite(t, v, grid), 1, 'write')
        end do
    end do
    call expect(qgdwrite(zero, one, grid), 0, 'write time 0')
    call expect(qgdwrite(one, four, grid), 0, 'write var 4')

    call expect(qgdclose(), 1, 'close')
    call expect(qgdclose(), 0, 'second close')
    call expect(qgdquarvofile(one, one, one, one), 0, 'quarvofile after close')

    if (failures /= 0) error stop 1

contains

    subroutine expect(got, want, what)
        integer, intent(in) :: got, want
        character(len=*), intent(in) :: what
        if (got /= want) then
            write (error_unit, '(a, a, i0, a, i0)') what, ': result ', got, ', expected ', want
            failures = failures + 1
        end if
    end subroutine expect

end program fortran_writer
