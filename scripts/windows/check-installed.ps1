# Checks the program that the MSI installed for the current user, as a user
# on a clean machine would meet it. Run by the Windows workflow after the
# install:  scripts/windows/check-installed.ps1 -BuildDir build-windows -Config Release
#   1. the install lies under LOCALAPPDATA\Programs (per-user, no administrator);
#   2. it holds the programs, ONNX Runtime, the Qt plug-ins and the Chinese
#      Qt translation, the artwork and the app-local Visual C++ runtime;
#   3. every DLL that any installed program or DLL imports is in the install
#      tree or is a part of Windows (the missing-component dialog cannot
#      report an import-linked DLL: without it the program never starts);
#   4. with PATH cut down to Windows' own folders, kov-ocr --version runs, and
#      the self-check recognises a generated image with a fixture pack, both
#      through the console twin KOV-OCR.com (exit code and output reach the
#      caller) and through KOV-OCR.exe (exit code through Start-Process).
param(
  [Parameter(Mandatory = $true)][string]$BuildDir,
  [string]$Config = "Release"
)
$ErrorActionPreference = "Stop"
Set-StrictMode -Version Latest
# The programs write UTF-8; PowerShell decodes what it captures from them
# with the console's output encoding.
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
$OutputEncoding = [System.Text.Encoding]::UTF8

function Fail([string]$message) { Write-Host "check-installed: FAIL $message"; exit 1 }

# ---- 1. where it went ----
# The per-user program folder is LOCALAPPDATA\Programs.
$exe = Get-ChildItem -Path (Join-Path $env:LOCALAPPDATA "Programs") -Recurse -Filter KOV-OCR.exe -ErrorAction SilentlyContinue |
       Select-Object -First 1
if (-not $exe) { Fail "KOV-OCR.exe not found under $env:LOCALAPPDATA\Programs" }
$bin = $exe.DirectoryName
$root = Split-Path $bin -Parent
Write-Host "check-installed: installed in $bin"

# ---- 2. what it holds ----
$required = @("KOV-OCR.exe", "KOV-OCR.com", "kov-ocr-cli.exe", "onnxruntime.dll", "onnxruntime_providers_shared.dll",
              "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll", "vcruntime140.dll", "vcruntime140_1.dll", "msvcp140.dll",
              "img\1.png", "img\2.png", "img\KOV.ico")
foreach ($f in $required) { if (-not (Test-Path (Join-Path $bin $f))) { Fail "missing $f beside the program" } }
$plugins = @("qwindows.dll", "qoffscreen.dll", "qjpeg.dll", "qgif.dll", "qtiff.dll", "qwebp.dll", "qtbase_zh_CN.qm")
foreach ($f in $plugins) {
  if (-not (Get-ChildItem -Path $root -Recurse -Filter $f -ErrorAction SilentlyContinue)) { Fail "missing $f in the install tree" }
}
if (-not (Get-ChildItem -Path $root -Recurse -Filter "q*style*.dll" -ErrorAction SilentlyContinue)) { Fail "no Qt style plug-in" }

# ---- 3. every imported DLL is there ----
$vswhere = "${env:ProgramFiles(x86)}\Microsoft Visual Studio\Installer\vswhere.exe"
$vs = & $vswhere -latest -products * -requires Microsoft.VisualStudio.Component.VC.Tools.x86.x64 -property installationPath
$dumpbin = Get-ChildItem -Path "$vs\VC\Tools\MSVC" -Recurse -Filter dumpbin.exe |
           Where-Object { $_.FullName -like "*Hostx64\x64*" } | Select-Object -First 1
if (-not $dumpbin) { Fail "dumpbin not found" }
$shipped = @{}
Get-ChildItem -Path $root -Recurse -Include *.dll, *.exe, *.com | ForEach-Object { $shipped[$_.Name.ToLower()] = $true }
# The Visual C++ runtime must travel with the program even though this
# machine has it in System32: a user's machine may not.
$appLocal = '^(vcruntime|msvcp|concrt|vccorlib)'
$missing = @()
Get-ChildItem -Path $root -Recurse -Include *.dll, *.exe, *.com | ForEach-Object {
  $file = $_
  $lines = & $dumpbin.FullName /nologo /dependents $file.FullName
  foreach ($line in $lines) {
    if ($line -match '^\s+(\S+\.dll)\s*$') {
      $dll = $Matches[1].ToLower()
      if ($shipped.ContainsKey($dll)) { continue }
      if ($dll -match '^(api-ms-|ext-ms-)') { continue }
      if ($dll -notmatch $appLocal -and (Test-Path (Join-Path "$env:SystemRoot\System32" $dll))) { continue }
      $missing += "$($file.Name) -> $dll"
    }
  }
}
if ($missing.Count -gt 0) { Fail ("imported DLLs missing from the install tree:`n  " + ($missing -join "`n  ")) }

# ---- 4. run it ----
$work = Join-Path $env:RUNNER_TEMP "kov-check"
Remove-Item -Recurse -Force $work -ErrorAction SilentlyContinue
New-Item -ItemType Directory -Force $work | Out-Null
$env:LOCALAPPDATA = $work
$env:PATH = "$env:SystemRoot\System32;$env:SystemRoot;$env:SystemRoot\System32\Wbem"
Remove-Item Env:QT_PLUGIN_PATH -ErrorAction SilentlyContinue
Remove-Item Env:KOV_ONNXRUNTIME -ErrorAction SilentlyContinue

$version = & (Join-Path $bin "kov-ocr-cli.exe") --version
if ($LASTEXITCODE -ne 0) { Fail "kov-ocr --version ended with $LASTEXITCODE" }
Write-Host ($version -join "`n")
if (-not ($version -match '^ONNX Runtime \d+\.\d+')) { Fail "kov-ocr --version names no ONNX Runtime version" }

# A fixture pack from the npm test models, and an image with printed text.
$maker = Join-Path $BuildDir "bin\$Config\make_fixture_pack.exe"
& $maker --models (Join-Path $PSScriptRoot "..\..\.deps\ocr-models") --pack v4-ch --out (Join-Path $work "KOV-OCR\models\v4-ch")
if ($LASTEXITCODE -ne 0) { Fail "make_fixture_pack ended with $LASTEXITCODE" }
Add-Type -AssemblyName System.Drawing
$image = Join-Path $work "sample.png"
$bitmap = New-Object System.Drawing.Bitmap 900, 200
$g = [System.Drawing.Graphics]::FromImage($bitmap)
$g.Clear([System.Drawing.Color]::White)
$g.TextRenderingHint = [System.Drawing.Text.TextRenderingHint]::AntiAlias
$font = New-Object System.Drawing.Font("Arial", 40, [System.Drawing.FontStyle]::Regular, [System.Drawing.GraphicsUnit]::Pixel)
$g.DrawString("Hello World 505", $font, [System.Drawing.Brushes]::Black, 40, 30)
$g.DrawString("KOV OCR 2024", $font, [System.Drawing.Brushes]::Black, 40, 110)
$g.Dispose()
$bitmap.Save($image, [System.Drawing.Imaging.ImageFormat]::Png)
$bitmap.Dispose()

# The console twin: output on this console, exit code to this shell.
$out = & (Join-Path $bin "KOV-OCR.com") --check $image
$code = $LASTEXITCODE
Write-Host ($out -join "`n")
if ($code -ne 0) { Fail "KOV-OCR.com --check ended with $code" }
if (-not ($out -match '^\[check\] 结论: PASS$')) { Fail "KOV-OCR.com --check printed no PASS" }
if (-not ($out -match '^\[check\] 识别 sample\.png: [1-9]\d* 行')) { Fail "the self-check recognised no line" }

# The windowed program: the exit code reaches Start-Process -Wait.
$p = Start-Process -FilePath (Join-Path $bin "KOV-OCR.exe") -ArgumentList @("--check", "`"$image`"") -Wait -PassThru
if ($p.ExitCode -ne 0) { Fail "KOV-OCR.exe --check ended with $($p.ExitCode)" }
$log = Get-Content -Encoding UTF8 (Join-Path $work "KOV-OCR\selftest.log")
if (-not ($log -match '^\[check\] 结论: PASS$')) { Fail "selftest.log holds no PASS" }
Write-Host "check-installed: PASS"
