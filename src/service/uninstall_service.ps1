# Removes the Vorn Access service, run elevated by the installer's uninstaller. The service writes this script
# into its install folder at every start (with a UTF-8 byte-order mark and CRLF line ends), so the copy there
# always matches the program that runs.
#
#   -DeleteData           also delete the data folder (database, backups, certificates)
#   -ReasonFile <path>    the user's reason for removing, first line the reason, the rest a note
#   -ErrorFile <path>     where a failure's message is written (UTF-8)
#   -Rejoin               with -DeleteData: the site means to sign up again later
#   -SkipRevocationCheck  remove even while controller revocations wait to be verified
#
# Every failure stops the script, writes its message into -ErrorFile and exits with code 1.
param(
  [switch]$DeleteData,
  [string]$ReasonFile = "",
  [string]$ErrorFile = "",
  [switch]$Rejoin,
  [switch]$SkipRevocationCheck
)

$ErrorActionPreference = "Stop"
$ServiceName = "VornAccess"
$FirewallRule = "Vorn Access 內網 HTTPS"
$CloudBaseUrl = "https://cloud.vorn-access.example"
$ExpectedDataDir = Join-Path ([Environment]::GetFolderPath("CommonApplicationData")) "Vorn Access"
$ExpectedProgramDir = Join-Path ([Environment]::GetFolderPath("ProgramFiles")) "Vorn Access\bin"
$DataDir = Join-Path $env:ProgramData "Vorn Access"
$ProgramDir = $PSScriptRoot
$Exe = Join-Path $ProgramDir "vorn-access.exe"
$Database = Join-Path $DataDir "agent.sqlite"

function Stop-WithError([string]$Message) {
  if ($ErrorFile) {
    try {
      [System.IO.File]::WriteAllText($ErrorFile, $Message, (New-Object System.Text.UTF8Encoding($false)))
    } catch {
    }
  }
  [Console]::Error.WriteLine($Message)
  exit 1
}

function Get-FullPath([string]$Path) {
  return [System.IO.Path]::GetFullPath($Path).TrimEnd("\")
}

# 1. Only an administrator may remove the service.
$principal = New-Object Security.Principal.WindowsPrincipal([Security.Principal.WindowsIdentity]::GetCurrent())
if (-not $principal.IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)) {
  Stop-WithError "移除需要系統管理員權限；沒有刪除程式或資料。"
}

# 2. The folder this script runs from is the one the program folder is removed by, so it must be the expected one.
if ((Get-FullPath $ProgramDir) -ine (Get-FullPath $ExpectedProgramDir)) {
  Stop-WithError "程式路徑不符合預期，拒絕移除。"
}

# 3. People removed or disabled must be gone from the controllers before the program that proves it goes.
if ((Test-Path -LiteralPath $Exe) -and (Test-Path -LiteralPath $Database)) {
  & $Exe uninstall-check $Database | Out-Host
  if ($LASTEXITCODE -ne 0) {
    if ($SkipRevocationCheck) {
      Write-Output "使用者確認在卡機撤權未核對的情況下仍要移除。"
    } else {
      Stop-WithError "尚有未核對的卡機撤權；服務、程式與資料均保留。有人員被刪除或停用後，還沒確認卡機上的權限已經移除；請開啟 Vorn Access 到「同步卡機」同步完成後再移除。"
    }
  }
}

# 4. The running version, for the removal report.
$Version = ""
try {
  if (Test-Path -LiteralPath $Exe) { $Version = (& $Exe version | Out-String).Trim() }
} catch {
  $Version = ""
}

# 5. Stop and delete the service.
if (Get-Service -Name $ServiceName -ErrorAction SilentlyContinue) {
  $stopped = $false
  try {
    $service = Get-Service -Name $ServiceName
    if ($service.Status -ne "Stopped") { Stop-Service -Name $ServiceName -Force -ErrorAction Stop }
    $service.WaitForStatus("Stopped", [TimeSpan]::FromSeconds(20))
    $stopped = $true
  } catch {
    $stopped = $false
  }
  if (-not $stopped) {
    $process = Get-CimInstance Win32_Service -Filter "Name='$ServiceName'" -ErrorAction SilentlyContinue
    if ($process -and $process.ProcessId -gt 0) {
      Stop-Process -Id $process.ProcessId -Force -ErrorAction SilentlyContinue
    }
    Start-Sleep -Seconds 2
  }
  & sc.exe delete $ServiceName | Out-Null
  if ($LASTEXITCODE -ne 0) { Stop-WithError "無法移除服務；程式與資料均保留。" }
  $gone = $false
  for ($i = 0; $i -lt 30; $i++) {
    if (-not (Get-Service -Name $ServiceName -ErrorAction SilentlyContinue)) {
      $gone = $true
      break
    }
    Start-Sleep -Milliseconds 500
  }
  if (-not $gone) { Stop-WithError "服務仍在卸載；程式與資料均保留，請稍後重試。" }
}

# 6. Tell the cloud service why, when the site is registered; nothing here may stop the removal.
if ($ReasonFile -and (Test-Path -LiteralPath $ReasonFile -PathType Leaf)) {
  try {
    $cloudFile = Join-Path $DataDir "cloud.json"
    if (Test-Path -LiteralPath $cloudFile) {
      $cloud = Get-Content -LiteralPath $cloudFile -Raw -Encoding UTF8 | ConvertFrom-Json
      $lines = @(Get-Content -LiteralPath $ReasonFile -Encoding UTF8)
      if ($cloud.site_id -and $cloud.secret -and $lines.Count -ge 1) {
        $note = ""
        if ($lines.Count -gt 1) { $note = ($lines[1..($lines.Count - 1)] -join " ") }
        $body = @{
          reason  = ([string]$lines[0]).Trim()
          note    = $note
          data    = $(if ($DeleteData) { "delete" } else { "keep" })
          rejoin  = [bool]($DeleteData -and $Rejoin)
          version = $Version.Trim()
        } | ConvertTo-Json -Compress
        [Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
        $headers = @{ Authorization = "Bearer " + $cloud.site_id + "." + $cloud.secret }
        Invoke-RestMethod -Method Post -Uri ($CloudBaseUrl + "/api/v1/uninstall") -Headers $headers `
          -ContentType "application/json; charset=utf-8" -Body ([System.Text.Encoding]::UTF8.GetBytes($body)) `
          -TimeoutSec 8 | Out-Null
      }
    }
  } catch {
    Write-Output "移除原因沒有送出（未連網或中央無回應），不影響移除。"
  }
}

# 7. End the tunnel connectors this installation started.
$connectorDir = Get-FullPath (Join-Path $DataDir "connector")
Get-Process -Name cloudflared -ErrorAction SilentlyContinue | ForEach-Object {
  try {
    if ($_.Path -and (Get-FullPath $_.Path).StartsWith($connectorDir + "\", [StringComparison]::OrdinalIgnoreCase)) {
      Stop-Process -Id $_.Id -Force -ErrorAction SilentlyContinue
    }
  } catch {
  }
}

# 8. The LAN listener's firewall rule and the service's registry key.
try { & netsh.exe advfirewall firewall delete rule "name=$FirewallRule" | Out-Null } catch { }
try { Remove-Item -LiteralPath "HKLM:\SOFTWARE\Vorn Access" -Recurse -Force -ErrorAction SilentlyContinue } catch { }

# 9. The program folder.
Remove-Item -LiteralPath $ProgramDir -Recurse -Force -ErrorAction SilentlyContinue

# 10. The data, only when asked, and only in its expected place.
if ($DeleteData -and (Test-Path -LiteralPath $DataDir)) {
  if ((Get-FullPath $DataDir) -ine (Get-FullPath $ExpectedDataDir)) {
    Stop-WithError "資料路徑不符合預期，拒絕刪除。"
  }
  Remove-Item -LiteralPath $DataDir -Recurse -Force -ErrorAction SilentlyContinue
  if (Test-Path -LiteralPath $DataDir) {
    Stop-WithError ("資料夾沒有完全刪除：" + $DataDir + "。請關閉正在使用它的程式後再移除一次。")
  }
  Write-Output "服務、程式與本機資料／備份已移除。"
} else {
  Write-Output ("服務與程式已移除；本機資料庫與明碼備份保留於 " + $DataDir + "。資料可能含個人資訊、PIN、指紋與臉部特徵碼。")
}
exit 0
