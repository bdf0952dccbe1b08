# What each example of the pages needs beyond the tool and its demo file, and
# what it leaves behind to be checked; the tests' labels follow the needs.
#   python, cf, netcdf, gdal     parts of this build
#   python:MODULE, r:PACKAGE     modules of Debian's interpreters
#   program:NAME                 a program on PATH
set(example_needs_readme_tool netcdf)
set(example_needs_cf_convert netcdf program:ncgen program:cdo program:gdalinfo program:ncdump)
set(example_needs_cf_describe cf)
set(example_needs_gdal gdal program:gdalinfo program:gdal_translate program:gdalwarp)
set(example_needs_gdal_mdim gdal program:gdalmdiminfo program:gdalmdimtranslate)
set(example_needs_terra gdal r:terra)
set(example_needs_rasterio gdal python python:rasterio)
set(example_needs_xarray python cf python:matplotlib python:netCDF4)
set(example_needs_file_object python cf)
set(example_needs_dask python cf python:dask python:distributed)
set(example_needs_quicklook python cf python:matplotlib python:cartopy)
set(example_needs_numpy python cf)
set(example_needs_refs python cf python:zarr python:fsspec python:numcodecs)

set(example_makes_readme_tool demo.nc)
set(example_makes_tool t.csv)
set(example_valid_tool new.qgd)
set(example_makes_cf_convert demo.nc)
set(example_valid_cf_convert era.qgd topo.qgd)
set(example_makes_gdal psl.tif demo-4326.tif)
set(example_makes_gdal_mdim demo-md.nc t500.nc)
set(example_makes_xarray demo.nc)
set(example_makes_quicklook t.png z.png)
set(example_valid_numpy copy.qgd new.qgd)
set(example_makes_refs archive.json web.json)
