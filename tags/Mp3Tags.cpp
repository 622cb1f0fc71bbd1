// MP3 files through the tag layer: the ID3v2 tag's fields and pictures, the MPEG audio.
#include "tags/Mp3Tags.h"

#include "platform/Reporter.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "platform/WriteStream.h"
#include "tags/AudioInfo.h"
#include "tags/TagFields.h"
#include "tags/Tonwerk.h"

namespace zorvex {

namespace {

// The frame of the disc number in the tag's version.
std::string_view DiscFrame(const TID3v2Tag& tag) { return tag.Version().Major == 2 ? "TPA" : "TPOS"; }

// The reports captured, as one text; `fallback` when there were none.
std::u16string Reports(const TReportCapture& capture, const std::u16string& fallback) {
  std::u16string out;
  for (const std::u16string& message : capture.Messages()) out += (out.empty() ? u"" : u" ") + message;
  return out.empty() ? fallback : out;
}

}  // namespace

void ReadMp3Tags(TStream& stream, bool wantPictures, TAudioTags& tags) {
  tags.Format = TAudioFormat::MP3;
  TID3v2Tag tag;
  {
    // The capture lives only in this block, so it collects what the tag reader reports and nothing
    // from the field, picture and audio steps below.
    TReportCapture capture;
    const TMP3Error result = tag.ReadFromStream(stream);
    if (result != MP3ERR_None && result != ID3ERR_NoTag)
      tags.Error = Reports(capture, u"The ID3v2 tag could not be read whole: " + FromUtf8(MP3ErrorText(result)) + u".");
  }
  for (int f = 0; f < tfFieldCount; ++f)
    tags.Fields[AudioFieldOf(TTagField(f))] = SplitValues(ReadTagField(tag, TTagField(f)));
  // The disc number has no TTagField of its own, so it is read by frame identifier, which depends
  // on the tag's version.
  tags.Fields[afDisc] = SplitValues(tag.GetText(DiscFrame(tag)));
  for (const TID3v2Frame* frame : tag.GetAllPictureFrames()) {
    TAudioPicture picture;
    std::uint8_t type = 0;
    TBuffer bytes;
    frame->GetPicture(picture.Mime, type, bytes, picture.Description);
    picture.Type = type;
    // Size is taken before the bytes are moved away or dropped. A picture read without its bytes
    // thus keeps its true size, by which WriteMp3File recognises and refuses it.
    picture.Size = bytes.size();
    if (wantPictures) picture.Bytes = std::move(bytes);
    tags.Pictures.push_back(std::move(picture));
  }
  if (const std::optional<TAudioInfo> info = ReadAudioInfoAfterTag(stream)) {
    const TMpegHeader& first = info->First;
    tags.Audio.Codec = u"MPEG " + FromUtf8(first.Version) + u" Layer " + FromUtf8(std::to_string(first.Layer));
    tags.Audio.SampleRate = first.SampleRate;
    // Channel mode 3 of an MPEG header is mono; the other modes carry two channels.
    tags.Audio.Channels = first.ChannelMode == 3 ? 1 : 2;
    tags.Audio.Seconds = info->Seconds;
    tags.Audio.BitRate = info->AverageBitRate * 1000;
  }
}

std::u16string WriteMp3File(TReadWriteFileStream& file, const std::u16string& name, const TAudioEdits& edits) {
  TReportCapture capture;
  TID3v2Tag tag;
  const TMP3Error read = tag.ReadFromOpenFile(file);
  if (read != MP3ERR_None && read != ID3ERR_NoTag)
    return u"The tags of " + name + u" were not written: its ID3v2 tag is damaged, and writing would lose what could "
                                    u"not be read. " + Reports(capture, FromUtf8(MP3ErrorText(read)));
  // The version is settled before the edits are applied, because DiscFrame and TagFieldProblem
  // both depend on it.
  if (read == ID3ERR_NoTag) tag.SetVersion(TID3Version{4, 0});
  for (int f = 0; f < afFieldCount; ++f) {
    if (!edits.Fields[f]) continue;
    const std::u16string text = JoinValues(*edits.Fields[f]);
    if (const std::optional<TTagField> field = TagFieldOf(TAudioField(f))) {
      // Returning here leaves the file as it was: the edits so far have changed only the tag in
      // memory, which goes out in WriteToOpenFile.
      if (std::u16string problem = TagFieldProblem(*field, text, tag.Version().Major); !problem.empty())
        return u"The tags of " + name + u" were not written: " + problem;
      WriteTagField(tag, *field, text);
    } else {
      // Every field without a TTagField lands here, which suits the disc alone; another such field
      // would overwrite the disc number.
      tag.SetText(DiscFrame(tag), text);
    }
  }
  if (edits.Pictures) {
    for (TID3v2Frame* frame : tag.GetAllPictureFrames()) tag.DeleteFrame(frame);
    for (const TAudioPicture& picture : *edits.Pictures) {
      // With Size 5000 and no bytes the picture was read without its content and is refused; with
      // Size 0 the check is passed whatever the bytes.
      if (picture.Bytes.size() != picture.Size && picture.Size != 0)
        return u"The tags of " + name + u" were not written: a picture to be written was read without its bytes.";
      TID3v2Frame* frame = tag.AddFrame(IDv2_PICTURE);
      // The limit is tested before the narrowing to 8 bits, so that a type such as 259 becomes 0
      // and not 3.
      frame->SetPicture(picture.Mime, std::uint8_t(picture.Type > 20 ? 0 : picture.Type),
                        TBuffer(picture.Bytes.begin(), picture.Bytes.end()), picture.Description);
    }
  }
  const TMP3Error written = tag.WriteToOpenFile(file, name);
  if (written == MP3ERR_None) {
    // Buffered data may reach the disk only on closing, so a failed close counts as a failed
    // write.
    if (file.IsOpen() && !file.Close()) return u"Closing " + name + u" reported an error: its new tags may not have been written.";
    return {};
  }
  return Reports(capture, u"The tags of " + name + u" were not written: " + FromUtf8(MP3ErrorText(written)) + u".");
}

}  // namespace zorvex
